#include "Player/MovementMath.h"
#include "Player/MovementSim.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace MovementSim;

namespace
{
uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }
float FromBits(uint32_t bits) { return std::bit_cast<float>(bits); }
} // namespace

TEST(MovementMath, FunctionsGiveTheServersBitsAtTheirBoundaries)
{
    struct Case
    {
        const char* name;
        float result;
        uint32_t expected;
    };
    const float halfPi = FromBits(0x3FC90FDBu);
    const Case cases[] = {
        {"sin 0", FastSin(0.0f), 0x00000000u},
        {"cos 0 is one ulp below 1", FastCos(0.0f), 0x3F7FFFFEu},
        {"sin at the fold boundary is not folded", FastSin(halfPi), 0x3F7FFFFEu},
        {"atan2(0, 1)", FastAtan2(0.0f, 1.0f), 0x00000000u},
        {"atan2(1, 0)", FastAtan2(1.0f, 0.0f), 0x3FC90FDBu},
        {"atan2(0, -1) takes the y >= 0 branch", FastAtan2(0.0f, -1.0f), 0x40490FDBu},
        {"atan2(-0, -1) counts -0 as >= 0", FastAtan2(-0.0f, -1.0f), 0x40490FDBu},
        {"atan2(0, 0) is +0", FastAtan2(0.0f, 0.0f), 0x00000000u},
        {"atan2(-1, 0)", FastAtan2(-1.0f, 0.0f), 0xBFC90FDBu},
        {"atan2(1, 1) two ulps below pi/4", FastAtan2(1.0f, 1.0f), 0x3F490FD9u},
        {"atan2(-1, -1)", FastAtan2(-1.0f, -1.0f), 0xC016CBE5u},
        {"wrap 180 stays", Wrap180(180.0f), Bits(180.0f)},
        {"wrap -180 becomes 180", Wrap180(-180.0f), Bits(180.0f)},
        {"wrap 540", Wrap180(540.0f), Bits(180.0f)},
        {"wrap -181", Wrap180(-181.0f), Bits(179.0f)},
        {"angle delta across the seam", AngleDelta(170.0f, -170.0f), Bits(20.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bits(c.result), c.expected);
    }
}

TEST(MovementMath, MinusPiReducesOneTurnLessThanPiAndFoldsToTheSameMagnitude)
{
    const float pi = FromBits(0x40490FDBu);
    EXPECT_EQ(Floor(-pi / FromBits(0x40C90FDBu) + 0.5f), 0.0f);
    EXPECT_EQ(Floor(pi / FromBits(0x40C90FDBu) + 0.5f), 1.0f);
    EXPECT_EQ(std::fabs(FastSin(pi)), std::fabs(FastSin(-pi)));
    // Agreement with the platform within the polynomial's error, over several turns.
    for (float x = -20.0f; x < 20.0f; x += 0.37f)
    {
        EXPECT_NEAR(FastSin(x), std::sin(x), 2e-6f) << x;
        EXPECT_NEAR(FastCos(x), std::cos(x), 2e-6f) << x;
        EXPECT_NEAR(FastAtan2(std::sin(x), std::cos(x)), std::atan2(std::sin(x), std::cos(x)), 2e-6f) << x;
    }
}

TEST(MovementMath, TruncAndFloorFollowTheServersConversion)
{
    EXPECT_EQ(TruncToInt(2.9999998f), 2);
    EXPECT_EQ(TruncToInt(-2.5f), -2);
    EXPECT_EQ(TruncToInt(-2147483648.0f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TruncToInt(2147483648.0f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TruncToInt(std::numeric_limits<float>::quiet_NaN()), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TruncToInt64(std::numeric_limits<float>::infinity()), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(Floor(-0.5f), -1.0f);
    EXPECT_EQ(Floor(-1.0f), -1.0f);
    EXPECT_EQ(Floor(1.5f), 1.0f);
    // A NaN never survives a floor, so indices made from one stay whole numbers.
    EXPECT_EQ(Floor(std::numeric_limits<float>::quiet_NaN()), -2147483648.0f);
    // Operand order decides with signed zeros and NaN.
    EXPECT_EQ(Bits(Max(-0.0f, 0.0f)), Bits(0.0f));
    EXPECT_EQ(Bits(Max(0.0f, -0.0f)), Bits(-0.0f));
    EXPECT_TRUE(std::isnan(Min(1.0f, std::numeric_limits<float>::quiet_NaN())));
}

TEST(MovementMath, DefaultJumpCurveAtItsKeysAndInside)
{
    MoveSettings settings;
    DefaultSettings(settings);
    const KeyCurve& curve = settings.jumpCurve;
    EXPECT_EQ(Bits(EvalKeyCurve(curve, 0.04f)), 0xBE53106Du);
    EXPECT_EQ(Bits(EvalKeyCurve(curve, 0.08f)), 0x3DCBF2D0u);
    EXPECT_EQ(Bits(EvalKeyCurve(curve, 0.5f)), 0x3F79A3F3u);
    EXPECT_EQ(Bits(EvalKeyCurve(curve, curve.startTime)), Bits(curve.startValue));
    EXPECT_EQ(Bits(EvalKeyCurve(curve, curve.endTime)), Bits(curve.endValue));
    EXPECT_EQ(Bits(EvalKeyCurve(curve, -1.0f)), Bits(curve.startValue));
    EXPECT_EQ(Bits(EvalKeyCurve(curve, 2.0f)), Bits(curve.endValue));
}

// Profile clamps and the sample-count choice, without a device.
#include "RenderState.h"

#include <gtest/gtest.h>

namespace Quillfern::RenderSystem
{
namespace
{
TEST(RenderProfile, SampleCountIsTheLargestSupportedPowerOfTwoUpToTheRequest)
{
    struct Case
    {
        int32_t request;
        uint32_t color;
        uint32_t depth;
        int32_t expected;
    };
    const Case cases[] = {
        {8, 0b0111, 0b0111, 4}, // 1, 2, 4 supported for both
        {3, 0b0111, 0b0111, 2},
        {4, 0b0101, 0b0011, 1}, // 4 only for colour, 2 only for depth
        {1, 0b1111, 0b1111, 1},
        {0, 0b1111, 0b1111, 1},
        {-4, 0b1111, 0b1111, 1},
        {16, 0b11111, 0b11111, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickSampleCount(c.request, c.color, c.depth), c.expected) << c.request;
}

TEST(RenderProfile, ValuesAreClampedAsApplied)
{
    GraphicsProfile profile;
    AppliedProfile out;
    const auto apply = [&] { ClampProfile(out, profile, nullptr); };

    const std::pair<int32_t, int32_t> atlas[] = {{1000, 1024}, {100, 256}, {20000, 8192}, {256, 256}, {257, 512}};
    for (const auto& [asked, applied] : atlas)
    {
        profile.shadowAtlasSize = asked;
        apply();
        EXPECT_EQ(out.shadowAtlasSize, applied) << asked;
    }
    const std::pair<int32_t, int32_t> probes[] = {{33, 64}, {10, 32}, {32, 32}, {5000, 512}};
    for (const auto& [asked, applied] : probes)
    {
        profile.reflectionProbeResolution = asked;
        apply();
        EXPECT_EQ(out.reflectionProbeResolution, applied) << asked;
    }
    const std::pair<int32_t, int32_t> taps[] = {{4, 5}, {0, 1}, {9, 7}, {3, 3}, {6, 7}};
    for (const auto& [asked, applied] : taps)
    {
        profile.shadowPcfTaps = asked;
        apply();
        EXPECT_EQ(out.shadowPcfTaps, applied) << asked;
    }

    profile.msaa = 8; // no device: always one sample
    profile.renderScale = 5.0f;
    profile.tonemap = static_cast<TonemapCurve>(7);
    profile.lightsPerView = 0;
    profile.lightsPerCluster = 999;
    profile.shadowDistance = -3.0f;
    profile.shadowCascades = 9;
    profile.shadowMomentBleedReduction = 1.5f;
    profile.shadowMomentPositiveExponent = 0.0f;
    profile.objectShadows = 40;
    profile.objectShadowResolution = 10;
    profile.anisotropicFiltering = static_cast<TextureAnisotropy>(5);
    profile.maxAnisotropy = 0;
    profile.lodBias = 0.0f;
    profile.maximumLODLevel = 100;
    apply();
    EXPECT_EQ(out.msaa, 1);
    EXPECT_FLOAT_EQ(out.renderScale, 2.0f);
    EXPECT_EQ(out.tonemap, 0);
    EXPECT_EQ(out.lightsPerView, 1);
    EXPECT_EQ(out.lightsPerCluster, 255);
    EXPECT_FLOAT_EQ(out.shadowDistance, 0.0f);
    EXPECT_EQ(out.shadowCascades, 4);
    EXPECT_FLOAT_EQ(out.shadowMomentBleedReduction, 0.99f);
    EXPECT_FLOAT_EQ(out.shadowMomentPositiveExponent, 1.0f);
    EXPECT_EQ(out.objectShadowCount, 16);
    EXPECT_EQ(out.objectShadowResolution, 64);
    EXPECT_EQ(out.anisotropicFiltering, 1);
    EXPECT_EQ(out.maxAnisotropy, 1);
    EXPECT_FLOAT_EQ(out.lodBias, 0.01f);
    EXPECT_EQ(out.maximumLODLevel, 63);
}
} // namespace
} // namespace Quillfern::RenderSystem

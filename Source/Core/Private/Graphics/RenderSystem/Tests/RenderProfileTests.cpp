// Profile clamps and the sample-count choice, without a device.
#include "RenderState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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
TEST(RenderCameraLayout, RectanglesAreRoundedDroppedAndOrdered)
{
    const CameraLayoutInput cameras[] = {
        {1, {0.0f, 0.0f, 1.0f, 1.0f}, 5},   // whole target
        {2, {0.5f, 0.5f, 0.5f, 0.5f}, 1},   // top right quarter
        {3, {0.2f, 0.2f, 0.0f, 0.5f}, 0},   // no width: dropped
        {4, {-1.0f, 0.0f, 3.0f, 0.25f}, 1}, // clamped: x 0, width 1, bottom quarter
    };
    const std::vector<CameraRowLayout> rows = LayoutCameraRows(cameras, 1920, 1080);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].camera, 2u) << "priority 1 first, in their order";
    EXPECT_EQ(rows[1].camera, 4u);
    EXPECT_EQ(rows[2].camera, 1u);
    EXPECT_EQ(rows[0].rect.x, 960);
    EXPECT_EQ(rows[0].rect.y, 0);
    EXPECT_EQ(rows[0].rect.width, 960);
    EXPECT_EQ(rows[0].rect.height, 540);
    EXPECT_EQ(rows[0].partial, 1);
    EXPECT_EQ(rows[1].rect.y, 810);
    EXPECT_EQ(rows[1].rect.width, 1920);
    EXPECT_EQ(rows[1].rect.height, 270);
    EXPECT_EQ(rows[2].partial, 0) << "(0, 0, 1, 1) on 1920 x 1080 is not partial";
    EXPECT_EQ(rows[2].rect.width, 1920);
}

TEST(RenderLetterbox, FrameIsCentredWithItsAspect)
{
    struct Case
    {
        uint32_t fw, fh, ew, eh;
        RHI::Rect expected;
    };
    const Case cases[] = {
        {1280, 720, 1920, 1200, {0, 60, 1920, 1080}},
        {800, 800, 1000, 500, {250, 0, 500, 500}},
        {640, 480, 640, 480, {0, 0, 640, 480}},
        {0, 480, 640, 480, {0, 0, 640, 480}},
        {100, 100, 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        const RHI::Rect rect = LetterboxViewport(c.fw, c.fh, c.ew, c.eh);
        EXPECT_EQ(rect.x, c.expected.x);
        EXPECT_EQ(rect.y, c.expected.y);
        EXPECT_EQ(rect.width, c.expected.width);
        EXPECT_EQ(rect.height, c.expected.height) << c.fw << "x" << c.fh << " in " << c.ew << "x" << c.eh;
    }
}

TEST(RenderPipelineKey, InstanceIndexCountsOnlyWhenLoaded)
{
    constexpr uint32_t header[] = {0x07230203, 0x00010000, 0, 100, 0};
    const auto program = [&](std::initializer_list<uint32_t> body) {
        std::vector<uint32_t> words(std::begin(header), std::end(header));
        words.insert(words.end(), body);
        return words;
    };
    const uint32_t decorate = 4u << 16 | 71; // OpDecorate %7 BuiltIn InstanceIndex
    const uint32_t load = 4u << 16 | 61;     // OpLoad %type %result %pointer
    EXPECT_TRUE(ProgramReadsInstanceIndex(program({decorate, 7, 11, 43, load, 2, 9, 7})));
    EXPECT_FALSE(ProgramReadsInstanceIndex(program({decorate, 7, 11, 43}))) << "decorated, never loaded";
    EXPECT_FALSE(ProgramReadsInstanceIndex(program({decorate, 7, 11, 42, load, 2, 9, 7}))) << "VertexIndex";
    EXPECT_FALSE(ProgramReadsInstanceIndex(program({load, 2, 9, 7, decorate, 7, 11, 43}))) << "loaded before";
    EXPECT_FALSE(ProgramReadsInstanceIndex(program({0, decorate, 7, 11, 43, load, 2, 9, 7}))) << "word count 0 stops";
    EXPECT_FALSE(ProgramReadsInstanceIndex(program({decorate, 7, 11, 43, 9u << 16 | 61, 2, 9, 7}))) << "runs past the end";
    EXPECT_FALSE(ProgramReadsInstanceIndex(std::vector<uint32_t>(header, header + 5)));
}

TEST(RenderPipelineKey, EveryTermChangesTheKey)
{
    PipelineKeyInput base;
    base.shader = 0x1234;
    base.colorFormat = 4;
    PipelineState state;
    const uint64_t key = ComputePipelineKey(base, state);
    std::vector<uint64_t> keys{key};
    const auto with = [&](auto change) {
        PipelineKeyInput input = base;
        PipelineState fixed = state;
        change(input, fixed);
        keys.push_back(ComputePipelineKey(input, fixed));
    };
    with([](PipelineKeyInput& i, PipelineState&) { i.variant = 1; });
    with([](PipelineKeyInput& i, PipelineState&) { i.shaderVersion = 1; });
    with([](PipelineKeyInput& i, PipelineState&) { i.samples = 4; });
    with([](PipelineKeyInput& i, PipelineState&) { i.depthFormat = 9; });
    with([](PipelineKeyInput& i, PipelineState&) { i.kind = PipelineKind::Procedural; });
    with([](PipelineKeyInput& i, PipelineState&) { i.crossFade = true; });
    with([](PipelineKeyInput& i, PipelineState&) { i.gammaOutput = true; });
    with([](PipelineKeyInput& i, PipelineState&) { i.momentShadows = true; });
    with([](PipelineKeyInput&, PipelineState& s) { s.blend = 1; });
    with([](PipelineKeyInput&, PipelineState& s) { s.depthBiasConstant = 1.0f; });
    with([](PipelineKeyInput&, PipelineState& s) { s.depthCompare = 6; });
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
    // A dynamic bias leaves the bias values out of the key.
    PipelineState dynamicA;
    dynamicA.dynamicDepthBias = 1;
    PipelineState dynamicB = dynamicA;
    dynamicB.depthBiasSlope = 3.0f;
    EXPECT_EQ(ComputePipelineKey(base, dynamicA), ComputePipelineKey(base, dynamicB));
    // The key formula, worked once by hand: blend 0, four zero bytes, dynamic 0, two zero biases, compare 0.
    EXPECT_EQ(key, (uint64_t{4} << 8 | uint64_t{1} << 24) ^ (uint64_t{0x1234} * 0x100000001b3ull));
}
} // namespace
} // namespace Quillfern::RenderSystem

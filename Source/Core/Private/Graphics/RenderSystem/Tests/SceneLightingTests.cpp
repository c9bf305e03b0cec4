// Environment stacking and blending, generated skies and their spherical harmonics, exposure, the
// cluster grid, decal keys and fades, and level-of-detail choices.
#include "RenderState.h"
#include "SceneLighting.h"
#include "SkyCaptureRules.h"

#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SceneWriter.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace Quillfern::RenderSystem
{
namespace
{
constexpr float SceneLightingDeg = 0.017453292f;

TEST(SkyCaptureRules, SizesAndIrradianceLevelsFollowTheResolution)
{
    struct Case
    {
        int32_t resolution;
        uint32_t size, level, edge, captureMips, lightMips;
    };
    for (const Case& c : {Case{1000, 512, 4, 32, 10, 6}, Case{10, 16, 0, 16, 5, 2}, Case{5000, 1024, 5, 32, 11, 6},
                          Case{-3, 16, 0, 16, 5, 2}, Case{128, 128, 2, 32, 8, 5}, Case{33, 32, 0, 32, 6, 3},
                          Case{256, 256, 3, 32, 9, 6}, Case{255, 128, 2, 32, 8, 5}})
    {
        const uint32_t size = SkyCaptureSize(c.resolution);
        EXPECT_EQ(size, c.size) << c.resolution;
        EXPECT_EQ(SkyCaptureMipCount(size), c.captureMips) << c.resolution;
        EXPECT_EQ(SkyLightMipCount(size), c.lightMips) << c.resolution;
        const SkyIrradianceLevel level = ComputeSkyIrradianceLevel(size);
        EXPECT_EQ(level.level, c.level) << c.resolution;
        EXPECT_EQ(level.edge, c.edge) << c.resolution;
        EXPECT_EQ(level.BufferBytes(), uint64_t(c.edge) * c.edge * 96);
    }
}

TEST(SkyCaptureRules, PrefilterRoughnessRisesPerMip)
{
    EXPECT_EQ(SkyPrefilterRoughness(0, 1), 0.0f) << "one light mip: a mirror";
    EXPECT_EQ(SkyPrefilterRoughness(0, 6), 0.0f);
    EXPECT_FLOAT_EQ(SkyPrefilterRoughness(2, 6), 0.4f);
    EXPECT_EQ(SkyPrefilterRoughness(5, 6), 1.0f);
}

TEST(SkyCaptureRules, SunChangesReachTheHashAndTheDueTest)
{
    // The hash starts at the FNV offset basis and always has its low bit set.
    SkyChangeHash empty;
    EXPECT_EQ(empty.Finish(), 14695981039346656037ull | 1u);
    SkyChangeHash one;
    one.Step(1);
    EXPECT_EQ(one.Finish(), ((14695981039346656037ull ^ 1u) * 1099511628211ull) | 1u);

    const auto hashOf = [](const SkySun& sun) {
        SkyChangeHash hash;
        hash.Step(42); // the shader handle and the rest come first
        HashSkySun(hash, sun);
        return hash.Finish();
    };
    const Vec3 down{0, -1, 0};
    const SkySun dim = ComputeSkySun(true, down, {1, 1, 1}, {1, 0.5f, 1, 1}, 1.0f, 2.0f);
    EXPECT_EQ(dim.direction, (Vec3{0, 1, 0})) << "the capture points at the sun";
    EXPECT_FLOAT_EQ(dim.color.y, 0.5f);
    EXPECT_NEAR(dim.coneCosine, std::cos(std::numbers::pi_v<float> / 180.0f), 1e-6f);
    const SkySun bright = ComputeSkySun(true, down, {2, 2, 2}, {1, 0.5f, 1, 1}, 1.0f, 2.0f);
    EXPECT_NE(hashOf(dim), hashOf(bright)) << "a brighter sun changes the hash";
    EXPECT_EQ(hashOf(dim), hashOf(ComputeSkySun(true, down, {1, 1, 1}, {1, 0.5f, 1, 1}, 1.0f, 2.0f)));
    // No light, a negative multiplier or no disc: no disc is drawn.
    EXPECT_EQ(ComputeSkySun(false, down, {1, 1, 1}, {1, 1, 1, 1}, 1.0f, 2.0f).coneCosine, 2.0f);
    EXPECT_EQ(ComputeSkySun(true, down, {1, 1, 1}, {1, 1, 1, 1}, -1.0f, 2.0f).coneCosine, 2.0f);
    EXPECT_EQ(ComputeSkySun(true, down, {1, 1, 1}, {1, 1, 1, 1}, 1.0f, 0.0f).discAngle, 0.0f);

    struct Due
    {
        SkyUpdateMode mode;
        bool valid;
        uint32_t counter, recordCounter;
        uint64_t hash, recordHash;
        bool due;
    };
    const Due cases[] = {
        {SkyUpdateMode::OnChanged, false, 0, 0, 5, 5, true},  // never captured: always
        {SkyUpdateMode::OnChanged, true, 0, 0, 5, 5, false},  // unchanged: once only
        {SkyUpdateMode::OnChanged, true, 0, 0, 7, 5, true},   // the sun changed
        {SkyUpdateMode::OnDemand, true, 3, 3, 7, 5, false},   // a changed hash alone doesn't ask
        {SkyUpdateMode::OnDemand, true, 4, 3, 5, 5, true},    // the request counter moved
        {SkyUpdateMode::Realtime, true, 3, 3, 5, 5, true},
    };
    for (const Due& c : cases)
        EXPECT_EQ(SkyCaptureDue(c.mode, c.valid, c.counter, c.recordCounter, c.hash, c.recordHash), c.due)
            << int(c.mode) << c.valid << c.counter << c.hash;

    // The copy alternates halves by frame parity and skips a half still being read back.
    const uint8_t none[2] = {0, 0}, oddPending[2] = {0, 1};
    EXPECT_EQ(SkyCopyParity(10, none), 0u);
    EXPECT_EQ(SkyCopyParity(11, none), 1u);
    EXPECT_EQ(SkyCopyParity(11, oddPending), 2u);
    EXPECT_EQ(SkyCopyParity(12, oddPending), 0u);
}

TEST(EnvironmentStacking, HigherPriorityCoversThoseBelowByItsWeight)
{
    struct Case
    {
        const char* name;
        std::vector<EnvironmentLayer> layers;
        std::vector<float> blend;
        float remaining;
    };
    const Case cases[] = {
        {"none", {}, {}, 1.0f},
        {"one global at half weight", {{0, 0.5f, 0}}, {0.5f}, 0.5f},
        {"equal priorities: the first found lies on top", {{0, 1, 0}, {0, 1, 1}}, {1, 0}, 0.0f},
        {"equal priorities, top at half", {{0, 0.5f, 0}, {0, 0.8f, 1}}, {0.5f, 0.4f}, 0.1f},
        {"priority 5 over 3 whatever the order", {{3, 1, 0}, {5, 0.5f, 1}}, {0.5f, 0.5f}, 0.0f},
        {"half on top of a full one", {{2, 0.5f, 0}, {1, 1, 1}}, {0.5f, 0.5f}, 0.0f},
        {"weights clamp to 0..1", {{0, 3, 0}, {-1, -2, 1}}, {1, 0}, 0.0f},
    };
    for (const Case& c : cases)
    {
        std::vector<float> blend(c.layers.size(), -1.0f);
        std::vector<uint32_t> order(c.layers.size());
        EXPECT_FLOAT_EQ(SortEnvironmentLayers(c.layers, blend, order), c.remaining) << c.name;
        for (size_t i = 0; i < blend.size(); ++i)
            EXPECT_NEAR(blend[i], c.blend[i], 1e-6f) << c.name << " slot " << i;
    }
}

TEST(EnvironmentStacking, ReflectionCandidatesAreTheTwoStrongestCarryingTheSum)
{
    struct Case
    {
        std::vector<float> weights;
        std::vector<uint8_t> flags;
        int32_t index[2];
        float weight[2];
    };
    const Case cases[] = {
        {{}, {}, {-1, -1}, {0, 0}},
        {{0.5f}, {1}, {0, -1}, {0.5f, 0}},
        {{0.2f, 0.5f, 0.3f}, {1, 1, 1}, {1, 2}, {0.625f, 0.375f}},   // rescaled to carry 1.0
        {{0.5f, 0.5f, 0.9f}, {1, 1, 0}, {0, 1}, {0.5f, 0.5f}},       // an unflagged entry doesn't count
        {{0.4f, 0.4f, 0.4f}, {1, 1, 1}, {0, 1}, {0.6f, 0.6f}},       // a later equal weight doesn't replace
        {{0.0f, -1.0f, 0.25f}, {1, 1, 1}, {2, -1}, {0.25f, 0.0f}},   // weights of 0 or less are no candidates
    };
    for (const Case& c : cases)
    {
        int32_t index[2];
        float weight[2];
        ResolveEnvironmentLayerWeights(c.weights, c.flags, index, weight);
        EXPECT_EQ(index[0], c.index[0]);
        EXPECT_EQ(index[1], c.index[1]);
        EXPECT_NEAR(weight[0], c.weight[0], 1e-5f);
        EXPECT_NEAR(weight[1], c.weight[1], 1e-5f);
    }
}

TEST(EnvironmentStacking, VolumeWeightFadesOutsideTheBoxOverTheBlendDistance)
{
    // A box of size 4 at x = 10, turned a quarter around y and doubled: half-extent 4 along world x.
    const Mat4 world = Mat4::Multiply(Mat4::Translation({10, 0, 0}),
                                      Mat4::Multiply(Mat4::Rotation(Quat::AngleAxis(90.0f, {0, 1, 0})), Mat4::Scale({2, 2, 2})));
    struct Case
    {
        bool global;
        float blend, weight;
        Vec3 position;
        float expected;
    };
    const Case cases[] = {
        {true, 0, 0.7f, {100, 0, 0}, 0.7f},
        {true, 0, 2.0f, {0, 0, 0}, 1.0f},
        {false, 2, 0.0f, {10, 0, 0}, 0.0f},
        {false, 2, 0.8f, {12, 1, 1}, 0.8f},            // inside
        {false, 2, 0.8f, {15, 0, 0}, 0.8f * 0.75f},    // 1 unit outside
        {false, 2, 0.8f, {16, 0, 0}, 0.0f},            // 2 units outside
        {false, 0, 0.8f, {14.5f, 0, 0}, 0.0f},         // no blend distance
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ComputeVolumeWeight(c.global, world, {-4, 4, 4}, c.blend, c.weight, c.position), c.expected, 1e-5f)
            << c.position.x;
}

class EnvironmentGatherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Log::Initialize(LogConfig{false, false, "", false});
        SceneSystem::Initialize();
        scene = SceneSystem::CreateScene("Environments");
    }
    void TearDown() override
    {
        SceneSystem::UnloadScene(scene);
        SceneSystem::Terminate();
    }
    Environment* Add(const char* name, float priority, float weight, bool global = true)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, scene, 0));
        auto* environment = dynamic_cast<Environment*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<Environment>())));
        environment->_priority = priority;
        environment->_weight = weight;
        environment->_isGlobal = global;
        state.environments.push_back(environment->GetHandle());
        return environment;
    }
    uint64_t scene = 0;
    RenderState state;
};

TEST_F(EnvironmentGatherTest, SamePriorityGlobalIsWarnedOnceAndGatheredBeneath)
{
    Add("Upper", 0, 1);
    Add("Lower", 0, 1);
    Testing::ScopedLogCapture capture;
    EnvironmentLayers layers;
    for (int frame = 0; frame < 3; ++frame)
        GatherEnvironmentLayers(state, false, {}, {0, 0, 0}, layers);
    ASSERT_EQ(layers.count, 2u);
    EXPECT_FLOAT_EQ(layers.blendWeights[0], 1.0f);
    EXPECT_FLOAT_EQ(layers.blendWeights[1], 0.0f);
    EXPECT_FLOAT_EQ(layers.remainingWeight, 0.0f);
    int warnings = 0;
    for (const auto& record : capture.Take())
        if (record.Message.find("a 2nd Environment on 'Lower' is beneath a global one of the same priority (changes nothing). "
                                "Give it another priority to blend") != std::string::npos)
            ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST_F(EnvironmentGatherTest, NineEnvironmentsKeepTheEightOfHighestPriority)
{
    for (int p = 1; p <= 9; ++p)
        Add("Layer", float(p), 0.5f);
    Add("Tie", 2.0f, 0.5f); // equal to the lowest held priority: dropped
    Add("Far", 20.0f, 1.0f, false); // a local box nowhere near the position
    EnvironmentLayers layers;
    GatherEnvironmentLayers(state, false, {}, {0, 0, 100}, layers);
    ASSERT_EQ(layers.count, 8u);
    for (uint32_t s = 0; s < layers.count; ++s)
    {
        EXPECT_GE(layers.layers[s].priority, 2.0f);
        EXPECT_NE(layers.layers[s].order, 9.0f) << "the tie was dropped";
    }
    // Top first: priority 9 takes half, 8 a quarter...
    EXPECT_FLOAT_EQ(layers.layers[layers.order[7]].priority, 9.0f);
    EXPECT_FLOAT_EQ(layers.blendWeights[layers.order[7]], 0.5f);
    EXPECT_FLOAT_EQ(layers.blendWeights[layers.order[6]], 0.25f);
    EXPECT_FLOAT_EQ(layers.remainingWeight, 1.0f / 256.0f);
}

TEST(EnvironmentBlend, NoEnvironmentGivesTheDefaultGreyAndCube)
{
    EnvironmentLayers layers;
    const EnvironmentRecord fallback = DefaultEnvironmentRecord(77);
    ResolvedEnvironment out;
    BlendEnvironment(layers, {}, fallback, out);
    EXPECT_FLOAT_EQ(out.sh[0][0], 0.10634715f);
    EXPECT_FLOAT_EQ(out.sh[1][0], 0.0f);
    EXPECT_EQ(out.cubeA.cube, 77u);
    EXPECT_EQ(out.cubeA.mips, 1u);
    EXPECT_FLOAT_EQ(out.cubeA.weight, 1.0f);
    EXPECT_FLOAT_EQ(out.cubeB.weight, 0.0f);
    EXPECT_EQ(out.fogCount, 0u);
    EXPECT_EQ(out.skyLayerCount, 0u);
    EXPECT_FLOAT_EQ(out.sunTint[1], 1.0f);
}

TEST(EnvironmentBlend, SkyLayersAreTheTopFourDownToTheFirstOpaqueOne)
{
    const auto stack = [](std::vector<float> weights) {
        EnvironmentLayers layers;
        layers.count = uint32_t(weights.size());
        for (uint32_t s = 0; s < layers.count; ++s)
            layers.layers[s] = {float(s), weights[s], float(s)};
        layers.remainingWeight = SortEnvironmentLayers(std::span(layers.layers, layers.count),
                                                       std::span(layers.blendWeights, layers.count), std::span(layers.order, layers.count));
        std::vector<EnvironmentRecord> records(layers.count);
        for (uint32_t s = 0; s < layers.count; ++s)
        {
            records[s].drawsSky = 1;
            records[s].skyCube = 100 + s;
            records[s].skyMips = 3;
        }
        ResolvedEnvironment out;
        BlendEnvironment(layers, records, DefaultEnvironmentRecord(1), out);
        return out;
    };
    ResolvedEnvironment out = stack({0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    ASSERT_EQ(out.skyLayerCount, 4u);
    EXPECT_EQ(out.skyLayers[0].record.skyCube, 101u) << "bottom first; the lowest of five is left out";
    EXPECT_EQ(out.skyLayers[3].record.skyCube, 104u);
    EXPECT_FLOAT_EQ(out.skyLayers[3].opacity, 0.5f);

    out = stack({0.5f, 0.5f, 1.0f});
    ASSERT_EQ(out.skyLayerCount, 1u) << "an opaque top layer hides those below";
    EXPECT_EQ(out.skyLayers[0].record.skyCube, 102u);
    EXPECT_EQ(out.cubeA.cube, 102u);
    EXPECT_FLOAT_EQ(out.cubeA.weight, 1.0f);
}

TEST(EnvironmentBlend, FogParametersFollowTheMode)
{
    Environment environment;
    environment._fogMode = FogMode::Linear;
    environment._fogStart = environment._fogEnd = 10.0f;
    FogLayer fog = MakeFogLayer(environment, 0.25f);
    EXPECT_FLOAT_EQ(fog.p0, -1.0f / 0.0001f);
    EXPECT_FLOAT_EQ(fog.p1, 10.0f / 0.0001f);
    EXPECT_FLOAT_EQ(fog.weight, 0.25f);
    environment._fogStart = 0.0f;
    environment._fogEnd = 300.0f;
    fog = MakeFogLayer(environment, 1.0f);
    EXPECT_NEAR(150.0f * fog.p0 + fog.p1, 0.5f, 1e-6f) << "halfway the fog factor is 0.5";
    environment._fogMode = FogMode::ExponentialSquared;
    environment._fogDensity = -3.0f;
    fog = MakeFogLayer(environment, 1.0f);
    EXPECT_FLOAT_EQ(fog.mode, 2.0f);
    EXPECT_FLOAT_EQ(fog.p0, 0.0f);
    EXPECT_FLOAT_EQ(fog.p1, 0.0f);
}

TEST_F(EnvironmentGatherTest, ValuesThatAreNotFiniteResolveToFiniteConstants)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        AmbientMode ambient;
        FogMode fog;
        float value;
    };
    const Case cases[] = {
        {"nan gradient", AmbientMode::Gradient, FogMode::Linear, nan},
        {"inf colour", AmbientMode::Color, FogMode::Exponential, inf},
        {"-inf gradient", AmbientMode::Gradient, FogMode::ExponentialSquared, -inf},
        {"huge colour", AmbientMode::Color, FogMode::Linear, 3e38f},
    };
    for (const Case& c : cases)
    {
        state.environments.clear();
        Environment* environment = Add(c.name, 0.0f, 1.0f);
        environment->_skyMode = SkyMode::None;
        environment->_ambientMode = c.ambient;
        environment->_ambientColor = {c.value, 0.5f, c.value, 1.0f};
        environment->_ambientSkyColor = {c.value, c.value, c.value, 1.0f};
        environment->_ambientIntensity = c.value;
        environment->_reflectionIntensity = c.value;
        environment->_sunTint = {c.value, 1.0f, 1.0f, 1.0f};
        environment->_sunIntensityMultiplier = c.value;
        environment->_fog = true;
        environment->_fogMode = c.fog;
        environment->_fogColor = {c.value, 0.5f, 0.5f, 1.0f};
        environment->_fogStart = c.value;
        environment->_fogDensity = c.value;
        ResolvedEnvironment out;
        ResolveViewEnvironment(state, false, {}, {0, 0, 0}, true, out);
        std::vector<float> values = {out.flatReflection[0], out.flatReflection[1], out.flatReflection[2], out.totalReflection,
                                     out.cubeA.weight, out.cubeB.weight, out.sunTint[0], out.sunTint[1], out.sunTint[2]};
        for (const auto& coefficient : out.sh)
            values.insert(values.end(), coefficient.begin(), coefficient.end());
        ASSERT_EQ(out.fogCount, 1u) << c.name;
        const FogLayer& fog = out.fog[0];
        values.insert(values.end(), {fog.color[0], fog.color[1], fog.color[2], fog.weight, fog.p0, fog.p1});
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_TRUE(std::isfinite(values[i])) << c.name << ", value " << i << ": " << values[i];
    }
}

TEST(GeneratedSky, ColoursThatAreNotFiniteGiveAFiniteCube)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    SkyColours colours;
    const float sky[3] = {nan, 1e30f, 0.5f}, equator[3] = {inf, -inf, 0.5f}, ground[3] = {0.1f, nan, -1e30f};
    std::copy(sky, sky + 3, colours.sky);
    std::copy(equator, equator + 3, colours.equator);
    std::copy(ground, ground + 3, colours.ground);
    CubemapChain chain;
    PlanCubemapMips(colours, 32, chain);
    ShCoefficients sh;
    FilterProbeCubemap(chain, sh);
    for (uint16_t half : chain.texels)
        ASSERT_NE(half & 0x7C00u, 0x7C00u) << "no infinity or NaN in the cube";
    for (const auto& coefficient : sh)
        for (float v : coefficient)
            EXPECT_TRUE(std::isfinite(v));
}

TEST(GeneratedSky, MipRulesAndChainOffsets)
{
    struct Case
    {
        uint32_t size, cube, full, prefilter;
    };
    const Case cases[] = {{1, 1, 1, 0}, {15, 1, 4, 0}, {16, 2, 5, 0}, {63, 3, 6, 0}, {64, 4, 7, 1},
                          {128, 5, 8, 2}, {255, 5, 8, 2}, {256, 6, 9, 3}, {4096, 6, 13, 7}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(CubemapMipCount(c.size), c.cube) << c.size;
        EXPECT_EQ(MipCountForSize(c.size), c.full) << c.size;
        EXPECT_EQ(PrefilterMipCount(c.size), c.prefilter) << c.size;
    }
    EXPECT_EQ(CubemapMipChainBytes(64, 4, 0, 0), 0u);
    EXPECT_EQ(CubemapMipChainBytes(64, 4, 0, 2), 8u * 2 * 64 * 64);
    EXPECT_EQ(CubemapMipChainBytes(64, 4, 1, 1), 8u * (6 * 64 * 64 + 32 * 32));
    EXPECT_EQ(CubemapMipChainBytes(2, 4, 3, 5), 8u * (6 * 4 + 6 * 1 + 6 * 1 + 5)) << "edges stop at 1";
}

TEST(GeneratedSky, HalfFloatsRoundTrip)
{
    for (float v : {0.0f, 1.0f, -2.5f, 0.25f, 65504.0f, 6.1035156e-05f, 5.9604645e-08f})
        EXPECT_EQ(HalfToFloat(FloatToHalf(v)), v) << v;
    EXPECT_TRUE(std::isinf(HalfToFloat(FloatToHalf(1e6f))));
    EXPECT_NEAR(HalfToFloat(FloatToHalf(0.1f)), 0.1f, 1e-4f);
}

TEST(GeneratedSky, CubeSHAgreesWithTheGradientAndItsPrefilterKeepsAUniformSkyUniform)
{
    SkyColours colours{{0.2f, 0.4f, 0.8f}, {0.6f, 0.6f, 0.6f}, {0.1f, 0.05f, 0.0f}, 0};
    CubemapChain chain;
    PlanCubemapMips(colours, 64, chain);
    ASSERT_EQ(chain.mipCount, 4u);
    ASSERT_EQ(chain.texels.size() * 2, CubemapMipChainBytes(64, 4, 4, 0));
    ShCoefficients filtered;
    FilterProbeCubemap(chain, filtered);
    ShCoefficients ambient;
    ComputeAmbientSH(colours.sky, colours.equator, colours.ground, ambient);
    for (int k = 0; k < 9; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(filtered[k][c], ambient[k][c], 0.01f) << k;
    // Band-limited, but up reads sky-ish blue and down ground-ish.
    const Vec3 up = EvaluateSH(ambient, {0, 1, 0});
    const Vec3 down = EvaluateSH(ambient, {0, -1, 0});
    EXPECT_GT(up.z, 0.6f);
    EXPECT_LT(down.z, 0.2f);
    // The top face's centre of the blurriest mip is still bluer than the bottom's.
    const auto texel = [&](uint32_t mip, uint32_t face) {
        const uint32_t edge = 64 >> mip;
        const uint16_t* t = chain.texels.data() + CubemapMipChainBytes(64, 4, mip, face) / 2 + 4 * ((edge / 2) * edge + edge / 2);
        return Vec3{HalfToFloat(t[0]), HalfToFloat(t[1]), HalfToFloat(t[2])};
    };
    EXPECT_GT(texel(3, 2).z, texel(3, 3).z);

    SkyColours flat{{0.5f, 0.25f, 1.0f}, {}, {}, 1};
    PlanCubemapMips(flat, 16, chain);
    FilterProbeCubemap(chain, filtered);
    EXPECT_NEAR(filtered[0][0], 0.5f * 3.5449077f, 1e-3f);
    EXPECT_NEAR(filtered[0][2], 1.0f * 3.5449077f, 1e-3f);
    for (int k = 1; k < 9; ++k)
        EXPECT_NEAR(filtered[k][2], 0.0f, 1e-3f) << k;
    const uint16_t* last = chain.texels.data() + CubemapMipChainBytes(16, 2, 1, 4) / 2;
    EXPECT_NEAR(HalfToFloat(last[0]), 0.5f, 2e-3f);
    EXPECT_NEAR(HalfToFloat(last[2]), 1.0f, 2e-3f);

    CubemapChain empty;
    PlanCubemapMips(flat, 0, empty);
    EXPECT_TRUE(empty.texels.empty());
    filtered[0][0] = 9.0f;
    FilterProbeCubemap(empty, filtered);
    EXPECT_FLOAT_EQ(filtered[0][0], 0.0f);
}

TEST(Exposure, EV100AndBlendedExposure)
{
    EXPECT_NEAR(ComputeEV100(1.0f, 1.0f, 100.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(ComputeEV100(16.0f, 0.005f, 200.0f), std::log2(16.0f * 16.0f / 0.005f * 0.5f), 1e-5f);
    EXPECT_NEAR(ComputeEV100(0.1f, 0.0f, 0.0f), std::log2(0.49f / 1e-6f * 100.0f), 1e-4f) << "inputs clamp";

    const ExposureSetting none[1];
    EXPECT_FLOAT_EQ(BlendExposure(none, 0, false, 12.0f), 1.0f) << "exposure without physical light units is 1";
    EXPECT_NEAR(BlendExposure(none, 0, true, 12.0f), PhysicalLightUnitScale(true), 1e-9f) << "uncovered: EV100 16";
    const ExposureSetting fixedHalf[1] = {{0, 10.0f, 0.5f}};
    EXPECT_NEAR(BlendExposure(fixedHalf, 1, true, 0.0f), 1.0f / (1.2f * std::exp2(13.0f)), 1e-9f);
    const ExposureSetting camera[1] = {{1, 99.0f, 1.0f}};
    EXPECT_NEAR(BlendExposure(camera, 1, true, 8.0f), 1.0f / (1.2f * 256.0f), 1e-7f);
    EXPECT_FLOAT_EQ(PhysicalLightUnitScale(false), 1.0f);
}

TEST(ClusterGridTest, ConfigureDerivesNearFromTheProjectionAndSlicesLogarithmically)
{
    const Mat4 projection = PerspectiveReversed(60.0f, 16.0f / 9.0f, 0.3f, 1000.0f);
    ClusterGrid grid;
    ClusterGrid::Configure(grid, projection, 0.01f, 50.0f);
    EXPECT_NEAR(grid.minimumNear, 0.3f, 1e-4f);
    EXPECT_GE(grid.nearPlane, 0.3f);
    EXPECT_FLOAT_EQ(grid.farPlane, 50.0f);
    EXPECT_NEAR(grid.invP11, std::tan(30.0f * SceneLightingDeg), 1e-5f);
    EXPECT_EQ(grid.SliceOf(grid.nearPlane * 1.0001f), 0u);
    EXPECT_EQ(grid.SliceOf(49.9f), 23u);
    EXPECT_EQ(grid.SliceOf(500.0f), 23u);
    const float middle = std::sqrt(grid.nearPlane * grid.farPlane) * 1.001f;
    EXPECT_EQ(grid.SliceOf(middle), 12u);

    ClusterGrid::Configure(grid, projection, 5.0f, 5.0f);
    EXPECT_NEAR(grid.farPlane, 5.005f, 1e-4f) << "far stays above near";
    ClusterGrid::Configure(grid, Mat4::Identity(), 0.0f, 10.0f);
    EXPECT_GE(grid.nearPlane, 0.001f);
    EXPECT_TRUE(std::isfinite(grid.sliceScale));
}

TEST(ClusterGridTest, LightsEnterTheCellsTheyTouchAndFullCellsKeepTheNearest)
{
    const Mat4 projection = PerspectiveReversed(60.0f, 16.0f / 9.0f, 0.1f, 100.0f);
    const Mat4 view = Mat4::Identity(); // camera at the origin looking along +z
    ClusterGrid grid;
    ClusterGrid::Configure(grid, projection, 1.0f, 40.0f);
    std::vector<LightRecord> lights(3);
    lights[0].position = {0, 0, 10};
    lights[0].range = 1.0f;
    lights[1].position = {0, 0, -10}; // behind the camera
    lights[1].range = 2.0f;
    lights[2].position = {0, 0, 10.5f};
    lights[2].range = 4.0f;
    std::vector<ClusterGrid::Header> headers;
    std::vector<uint32_t> indices, scratch;
    EXPECT_EQ(ClusterGrid::AssignLights(grid, view, lights, 2, 8, headers, indices, scratch), 0u);
    ASSERT_EQ(headers.size(), size_t(ClusterGrid::CellCount));
    const auto cellOf = [&](uint32_t x, uint32_t y, float depth) { return x + 16 * (y + 9 * grid.SliceOf(depth)); };
    const ClusterGrid::Header centre = headers[cellOf(8, 4, 10.0f)];
    ASSERT_EQ(centre.count, 2u);
    EXPECT_EQ(indices[centre.first], 2u) << "indices count the directional lights first";
    EXPECT_EQ(indices[centre.first + 1], 4u);
    EXPECT_EQ(headers[cellOf(0, 0, 10.0f)].count, 0u) << "a corner cell is out of reach";
    EXPECT_EQ(headers[cellOf(8, 4, 30.0f)].count, 0u) << "a slice behind both lights";
    for (const auto& header : headers)
        for (uint32_t k = 0; k < header.count; ++k)
            EXPECT_NE(indices[header.first + k], 3u) << "a light behind the camera enters no cell";

    // Cap 1: the shared cell keeps the light nearer relative to its range and counts the refusal.
    const uint32_t overflow = ClusterGrid::AssignLights(grid, view, lights, 0, 1, headers, indices, scratch);
    EXPECT_GT(overflow, 0u);
    const ClusterGrid::Header capped = headers[cellOf(8, 4, 10.0f)];
    ASSERT_EQ(capped.count, 1u);
    EXPECT_EQ(indices[capped.first], 2u) << "10.5 / 4 is nearer than 10 / 1";
}

TEST(ClusterGridTest, LightsWithoutFiniteSpheresLeaveTheGridAndTheOthersIntact)
{
    const Mat4 projection = PerspectiveReversed(60.0f, 16.0f / 9.0f, 0.1f, 100.0f);
    const Mat4 view = Mat4::Identity();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<LightRecord> lights(4);
    lights[0].position = {0, 0, 10};
    lights[0].range = 1.0f;
    lights[1].position = {nan, 0, 10};
    lights[1].range = 1.0f;
    lights[2].position = {2, 1, 12};
    lights[2].range = nan;
    lights[3].position = {0, 0, inf};
    lights[3].range = 1.0f;
    const DepthRange range = DepthRangeOfBoxes(view, lights);
    ASSERT_TRUE(range.found);
    EXPECT_FLOAT_EQ(range.nearDepth, 9.0f) << "only the finite light counts";
    EXPECT_FLOAT_EQ(range.farDepth, 11.0f);

    ClusterGrid grid;
    ClusterGrid::Configure(grid, projection, range.nearDepth, range.farDepth);
    std::vector<ClusterGrid::Header> headers;
    std::vector<uint32_t> indices, scratch;
    ClusterGrid::AssignLights(grid, view, lights, 0, 8, headers, indices, scratch);
    ASSERT_EQ(headers.size(), size_t(ClusterGrid::CellCount));
    const ClusterGrid::Header centre = headers[8 + 16 * (4 + 9 * grid.SliceOf(10.0f))];
    ASSERT_EQ(centre.count, 1u);
    EXPECT_EQ(indices[centre.first], 0u);
    EXPECT_EQ(indices, std::vector<uint32_t>(indices.size(), 0u)) << "lights without a finite sphere enter no cell";

    // A distant wide light stretches the grid's depth so far that its first slice starts beyond the near
    // light: the near light still enters the cells it covers.
    lights[3].position = {0, 0, 1000};
    lights[3].range = 50.0f;
    const DepthRange deep = DepthRangeOfBoxes(view, lights);
    ClusterGrid::Configure(grid, projection, deep.nearDepth, deep.farDepth);
    ASSERT_GT(grid.nearPlane, 11.0f);
    ClusterGrid::AssignLights(grid, view, lights, 0, 8, headers, indices, scratch);
    ASSERT_EQ(headers[8 + 16 * 4].count, 1u);
    EXPECT_EQ(indices[headers[8 + 16 * 4].first], 0u);

    // A light of infinite range reaches every cell; the grid stays finite.
    lights[3].position = {0, 0, 10};
    lights[3].range = inf;
    const DepthRange wide = DepthRangeOfBoxes(view, lights);
    ASSERT_TRUE(wide.found);
    EXPECT_TRUE(std::isfinite(wide.nearDepth) && std::isfinite(wide.farDepth));
    ClusterGrid::Configure(grid, projection, wide.nearDepth, wide.farDepth);
    EXPECT_TRUE(std::isfinite(grid.sliceScale) && std::isfinite(grid.sliceBias));
    ClusterGrid::AssignLights(grid, view, lights, 0, 8, headers, indices, scratch);
    for (uint32_t cell : {0u, 8u + 16u * (4u + 9u * 12u), uint32_t(ClusterGrid::CellCount) - 1u})
    {
        const ClusterGrid::Header header = headers[cell];
        ASSERT_GE(header.count, 1u) << "cell " << cell;
        EXPECT_EQ(indices[header.first + header.count - 1], 3u) << "cell " << cell;
    }
}

TEST(ClusterGridTest, PackedCellsListLightsThenDecals)
{
    const std::vector<ClusterGrid::Header> lightHeaders = {{0, 2}, {2, 0}, {2, 1}};
    const std::vector<uint32_t> lightIndices = {1, 2, 3};
    const std::vector<ClusterGrid::Header> decalHeaders = {{0, 1}, {1, 2}, {3, 0}};
    const std::vector<uint32_t> decalIndices = {0, 4, 5};
    std::vector<ClusterGrid::Header> headers;
    std::vector<uint32_t> indices;
    ClusterGrid::PackCellLists(lightHeaders, lightIndices, decalHeaders, decalIndices, headers, indices);
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].first, 0u);
    EXPECT_EQ(headers[0].count, 2u | 1u << 8);
    EXPECT_EQ(headers[1].first, 3u);
    EXPECT_EQ(headers[1].count, 0u | 2u << 8);
    EXPECT_EQ(headers[2].first, 5u);
    EXPECT_EQ(headers[2].count, 1u);
    EXPECT_EQ(indices, (std::vector<uint32_t>{1, 2, 0, 4, 5, 3}));
}

TEST(ClusterGridTest, DepthRangesSkipWhatLiesBehindTheCamera)
{
    const Mat4 view = Mat4::Translation({0, 0, 5}); // camera at z = -5 looking along +z
    const std::vector<ClusterGrid::Sphere> spheres = {{{0, 0, 0}, 1.0f}, {{3, 0, 10}, 2.0f}, {{0, 0, -9}, 3.0f}};
    const DepthRange range = DepthRangeOfSpheres(view, spheres);
    ASSERT_TRUE(range.found);
    EXPECT_FLOAT_EQ(range.nearDepth, 4.0f);
    EXPECT_FLOAT_EQ(range.farDepth, 17.0f);
    EXPECT_FALSE(DepthRangeOfSpheres(view, std::span(spheres).subspan(2)).found);
    std::vector<LightRecord> lights(1);
    lights[0].position = {0, 0, -6};
    lights[0].range = 2.0f;
    const DepthRange boxes = DepthRangeOfBoxes(view, lights);
    ASSERT_TRUE(boxes.found) << "a light reaching over the camera counts";
    EXPECT_FLOAT_EQ(boxes.nearDepth, -3.0f);
    EXPECT_FLOAT_EQ(boxes.farDepth, 1.0f);
}

TEST(Decals, KeysOrderByPriorityThenExtraction)
{
    EXPECT_LT(DecalSortKey(-1, 5), DecalSortKey(3, 0));
    EXPECT_LT(DecalSortKey(INT32_MIN, 9), DecalSortKey(-1, 0));
    EXPECT_LT(DecalSortKey(2, 0), DecalSortKey(2, 1));
    EXPECT_LT(DecalSortKey(INT32_MAX - 1, 100), DecalSortKey(INT32_MAX, 0));
}

TEST(Decals, DistanceAndAngleFades)
{
    struct Case
    {
        float distance, drawDistance, startFade, fade;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 1.0f},   {0.1f, 0.0f, 0.0f, -1.0f}, // a zero draw distance draws only at the centre
        {30.0f, 50.0f, 0.8f, 1.0f}, {45.0f, 50.0f, 0.8f, 0.5f}, {50.0f, 50.0f, 0.8f, 0.0f}, {50.1f, 50.0f, 0.8f, -1.0f},
        {25.0f, 50.0f, -1.0f, 0.5f}, // fades over the whole range
        {49.9f, 50.0f, 1.0f, 1.0f},  // pops off
    };
    for (const Case& c : cases)
    {
        const float fade = DecalDistanceFade(c.distance, c.drawDistance, c.startFade);
        if (c.fade < 0.0f)
            EXPECT_LT(fade, 0.0f) << c.distance;
        else
            EXPECT_NEAR(fade, c.fade, 1e-5f) << c.distance << " " << c.startFade;
    }
    float scale = 0, bias = 0;
    DecalAngleFade(60.0f, 80.0f, scale, bias);
    const float r = 20.0f * SceneLightingDeg;
    EXPECT_NEAR(scale, -1.0f / r, 1e-3f);
    EXPECT_NEAR(bias, 4.0f, 1e-4f);
    EXPECT_NEAR(std::clamp(70.0f * SceneLightingDeg * scale + bias, 0.0f, 1.0f), 0.5f, 1e-4f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [from, to] : {std::pair{200.0f, 0.0f}, std::pair{180.0f, 180.0f}, std::pair{nan, 80.0f}})
    {
        DecalAngleFade(from, to, scale, bias);
        EXPECT_EQ(scale, 0.0f) << from << " " << to;
        EXPECT_EQ(bias, 1.0f) << from << " " << to;
    }
    // A missing end, an end before the start or one equal to it: the decal pops off at the start angle
    // (0 degrees included).
    for (const auto& [from, to] : {std::pair{60.0f, nan}, std::pair{80.0f, 60.0f}, std::pair{45.0f, 45.0f}, std::pair{0.0f, 0.0f}})
    {
        DecalAngleFade(from, to, scale, bias);
        EXPECT_TRUE(std::isfinite(scale) && std::isfinite(bias)) << from << " " << to;
        EXPECT_EQ(std::clamp(from * SceneLightingDeg * scale + bias, 0.0f, 1.0f), 1.0f) << from << " " << to;
        EXPECT_EQ(std::clamp((from + 1.0f) * SceneLightingDeg * scale + bias, 0.0f, 1.0f), 0.0f) << from << " " << to;
    }
}

void SceneLightingLodGroup(LODGroup& group, LODFadeMode mode, std::initializer_list<float> thresholds, float width = 0.0f)
{
    group._fadeMode = mode;
    for (float t : thresholds)
        group._levels.push_back({t, width});
}

// A group's level objects are references into its scene: saved, loaded into a new scene (they name that
// scene's copies), and saved again to the same text.
TEST_F(EnvironmentGatherTest, LodLevelObjectsSaveAndLoadAsReferencesIntoTheScene)
{
    const uint64_t nearObject = SceneSystem::CreateObject("Near", scene, 0);
    const uint64_t farObject = SceneSystem::CreateObject("Far", scene, 0);
    SceneObject* owner = SceneObject::Resolve(SceneSystem::CreateObject("Group", scene, 0));
    auto* group = dynamic_cast<LODGroup*>(ObjectRegistry::Resolve(owner->AddComponent(TypeOf<LODGroup>())));
    ASSERT_NE(group, nullptr);
    SceneLightingLodGroup(*group, LODFadeMode::CrossFade, {0.5f, 0.1f}, 0.25f);
    group->_levels[0].objects.assign({Handle<SceneObject>(nearObject), Handle<SceneObject>(farObject)});
    group->_levels[1].objects.assign({Handle<SceneObject>(farObject)});
    auto text = [](uint64_t handle) {
        return SceneSerializer::WriteDocumentJSON(*SceneSerializer::BuildSceneDocument(*Scene::Resolve(handle), DocumentForm::Text));
    };

    MemoryBlock block;
    ASSERT_TRUE(SceneSerializer::SaveSceneSnapshot(scene, block));
    const uint64_t loaded = SceneSerializer::LoadSceneFromMemory({block.Data(), block.Size()});
    ASSERT_NE(Scene::Resolve(loaded), nullptr);
    EXPECT_EQ(text(loaded), text(scene));
    const SceneObject* loadedOwner = SceneObject::Resolve(Scene::Resolve(loaded)->FindObject("Group"));
    ASSERT_NE(loadedOwner, nullptr);
    const LODGroup* copy = nullptr;
    for (uint32_t c = 0; c < loadedOwner->GetComponentCount() && copy == nullptr; ++c)
        copy = dynamic_cast<const LODGroup*>(ObjectRegistry::Resolve(loadedOwner->GetComponentAt(c)));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->_levels.size(), 2u);
    const uint64_t loadedNear = Scene::Resolve(loaded)->FindObject("Near"), loadedFar = Scene::Resolve(loaded)->FindObject("Far");
    ASSERT_NE(loadedNear, nearObject);
    ASSERT_EQ(copy->_levels[0].objects.size(), 2u);
    EXPECT_EQ(copy->_levels[0].objects[0].Value, loadedNear);
    EXPECT_EQ(copy->_levels[0].objects[1].Value, loadedFar);
    ASSERT_EQ(copy->_levels[1].objects.size(), 1u);
    EXPECT_EQ(copy->_levels[1].objects[0].Value, loadedFar);
    EXPECT_EQ(copy->_levels[0].fadeTransitionWidth, 0.25f);
    SceneSystem::UnloadScene(loaded);
}

TEST(LevelOfDetail, SelectLevelPicksTheFirstReachedAndFadesInItsBand)
{
    LODGroup plain;
    SceneLightingLodGroup(plain, LODFadeMode::None, {0.6f, 0.3f, 0.1f});
    LODGroup fading;
    SceneLightingLodGroup(fading, LODFadeMode::CrossFade, {0.6f, 0.3f, 0.1f}, 0.5f);
    struct Case
    {
        const LODGroup* group;
        float height;
        uint8_t level, second, fade;
    };
    const Case cases[] = {
        {&plain, 0.9f, 0, 255, 255},  {&plain, 0.4f, 1, 255, 255},  {&plain, 0.05f, 255, 255, 255},
        {&fading, 0.9f, 0, 255, 255}, {&fading, 0.36f, 1, 2, 102}, // band 0.3..0.45 of level 1
        {&fading, 0.3f, 1, 2, 0},     {&fading, 0.5f, 1, 255, 255}, {&fading, 0.12f, 2, 255, 255}, // the last level doesn't fade
    };
    for (const Case& c : cases)
    {
        uint8_t out[3];
        LODGroup::SelectLevel(out, *c.group, c.height);
        EXPECT_EQ(out[0], c.level) << c.height;
        EXPECT_EQ(out[1], c.second) << c.height;
        EXPECT_EQ(out[2], c.fade) << c.height;
    }
}

TEST(LevelOfDetail, ViewChoiceAppliesDistanceProfileAndProjection)
{
    LODGroup group;
    SceneLightingLodGroup(group, LODFadeMode::CrossFade, {0.5f, 0.25f, 0.1f, 0.01f}, 0.5f);
    const Mat4 perspective = PerspectiveReversed(90.0f, 1.0f, 0.1f, 100.0f); // screen scale 0.5
    LodViewParams params = MakeLodViewParams(perspective, {0, 0, 0}, 1.0f, 0, 0.0);
    EXPECT_TRUE(params.perspective);
    LodChoice choice = SelectLodLevel(group, {0, 0, 1}, 2.0f, params, true, 0, nullptr);
    EXPECT_EQ(choice.level, 0);
    choice = SelectLodLevel(group, {0, 0, 1}, 2.0f, params, true, 2, nullptr);
    EXPECT_EQ(choice.level, 2) << "the profile's maximum level";
    EXPECT_EQ(choice.second, 255);
    EXPECT_EQ(choice.fade, 255);
    choice = SelectLodLevel(group, {0, 0, 1.6f}, 1.0f, params, true, 0, nullptr); // height 0.3125 in level 1's band
    EXPECT_EQ(choice.level, 1);
    EXPECT_EQ(choice.second, 2);
    choice = SelectLodLevel(group, {0, 0, 1.6f}, 1.0f, params, false, 0, nullptr);
    EXPECT_EQ(choice.second, 255) << "cross-fade off";
    uint8_t fade = 0, fadingIn = 0;
    EXPECT_FALSE(LodVisibility(choice, 1u << 2, fade, fadingIn)) << "a second-level-only renderer never draws then";

    Mat4 ortho = Mat4::Identity();
    ortho.At(1, 1) = 0.2f;
    params = MakeLodViewParams(ortho, {0, 0, 0}, 1.0f, 0, 0.0);
    EXPECT_FALSE(params.perspective);
    for (float z : {1.0f, 1000.0f})
        EXPECT_EQ(SelectLodLevel(group, {0, 0, z}, 4.0f, params, false, 0, nullptr).level, 1) << "height 0.4 at any distance";
}

TEST(LevelOfDetail, RendererVisibilityUnderAChoice)
{
    struct Case
    {
        LodChoice choice;
        uint64_t mask;
        bool visible;
        uint8_t fade, fadingIn;
    };
    const Case cases[] = {
        {{1, 2, 100}, 0b110, true, 0, 0},    // in both: unfaded
        {{1, 2, 100}, 0b010, true, 155, 0},  // drawn level fading out
        {{1, 2, 0}, 0b010, false, 255, 0},   // fade 0: only the second level shows
        {{1, 2, 0}, 0b100, true, 0, 1},
        {{1, 2, 100}, 0b100, true, 100, 1},  // second level fading in
        {{1, 2, 255}, 0b100, false, 255, 1},
        {{1, 2, 100}, 0b001, false, 0, 0},
        {{255, 255, 255}, ~0ull, false, 0, 0},
        {{3, 255, 255}, 0b1000, true, 0, 0},
    };
    for (const Case& c : cases)
    {
        uint8_t fade = 7, fadingIn = 7;
        EXPECT_EQ(LodVisibility(c.choice, c.mask, fade, fadingIn), c.visible) << c.mask;
        if (c.visible)
        {
            EXPECT_EQ(fade, c.fade) << c.mask;
            EXPECT_EQ(fadingIn, c.fadingIn) << c.mask;
        }
    }
}

TEST(LevelOfDetail, AnimatedFadesRunPerViewAndOverTime)
{
    LODGroup group;
    SceneLightingLodGroup(group, LODFadeMode::AnimatedCrossFade, {0.5f, 0.1f});
    const Mat4 perspective = PerspectiveReversed(90.0f, 1.0f, 0.1f, 100.0f);
    LODFadeState viewA, viewB;
    const auto choose = [&](LODFadeState& state, float distance, double time) {
        const LodViewParams params = MakeLodViewParams(perspective, {0, 0, 0}, 1.0f, 9, time);
        return SelectLodLevel(group, {0, 0, distance}, 2.0f, params, true, 0, &state);
    };
    EXPECT_EQ(choose(viewA, 1.0f, 0.0).level, 0);
    EXPECT_EQ(choose(viewB, 1.0f, 0.0).level, 0);
    LodChoice a = choose(viewA, 4.0f, 1.0); // level 1 now: fade it in against level 0
    EXPECT_EQ(a.level, 1);
    EXPECT_EQ(a.second, 0);
    EXPECT_EQ(a.fade, 0);
    a = choose(viewA, 4.0f, 1.25);
    EXPECT_EQ(a.second, 0);
    EXPECT_NEAR(a.fade, 128, 1);
    EXPECT_EQ(choose(viewB, 1.0f, 1.25).level, 0) << "the other view keeps its own state";
    a = choose(viewA, 4.0f, 1.5);
    EXPECT_EQ(a.level, 1);
    EXPECT_EQ(a.second, 255);
    EXPECT_EQ(a.fade, 255);
    EXPECT_NE(LodFadeStateKey(5, 1), LodFadeStateKey(5, 2));
}
} // namespace
} // namespace Quillfern::RenderSystem

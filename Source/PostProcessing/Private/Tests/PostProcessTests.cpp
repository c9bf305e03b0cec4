// Profiles, volumes and both passes without a device: blends and weights, bloom and occlusion plans, the
// grading block and push constants byte for byte, white balance, the sampling helpers and the warnings.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/Variant.h>
#include <Quillfern/PostProcessing/AmbientOcclusionPass.h>
#include <Quillfern/PostProcessing/PostProcessPass.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
template <typename T> T ReadAt(std::span<const uint8_t> bytes, size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

std::vector<std::string> Messages(Testing::ScopedLogCapture& capture, LogLevel level)
{
    Log::Flush();
    std::vector<std::string> out;
    for (const auto& record : capture.Take())
        if (record.Level == level)
            out.push_back(record.Message);
    return out;
}

// Volumes made for one test, disabled and freed at its end.
struct VolumeSet
{
    std::vector<std::unique_ptr<PostProcessVolume>> volumes;
    std::vector<std::unique_ptr<PostProcessProfile>> profiles;
    PostProcessVolume& Add(PostProcessProfile* profile, float weight = 1.0f, float priority = 0.0f)
    {
        auto& volume = *volumes.emplace_back(std::make_unique<PostProcessVolume>());
        volume.profile = Handle<PostProcessProfile>(profile);
        volume.weight = weight;
        volume.priority = priority;
        volume.OnEnable();
        return volume;
    }
    PostProcessProfile& Profile()
    {
        return *profiles.emplace_back(std::make_unique<PostProcessProfile>());
    }
    ~VolumeSet()
    {
        volumes.clear(); // each destructor leaves the list
        ClearVolumes();
    }
};
} // namespace

TEST(PostProcessProfileTest, FieldsDefaultsAndHeaders)
{
    const TypeInfo* type = PostProcessProfile::StaticType();
    ASSERT_EQ(type->FieldCount, 33u);
    EXPECT_STREQ(type->Fields[0].Name, "colorGrading");
    EXPECT_STREQ(type->Fields[32].Name, "bloomMaxIterations");
    const struct
    {
        uint32_t field;
        const char* header;
    } headers[] = {{0, "Color Grading"}, {6, "White Balance"}, {9, "Shadows Midtones Highlights"}, {20, "Vignette"}, {26, "Bloom"}};
    for (const auto& entry : headers)
    {
        const Attribute* header = type->Fields[entry.field].FindAttribute(0x75d83fc3f0cfab40ull);
        ASSERT_NE(header, nullptr) << entry.header;
        EXPECT_EQ(header->Value.As<std::string>(), entry.header);
    }
    EXPECT_NE(type->Fields[32].FindAttribute(AttributeHash::Range), nullptr);

    PostProcessProfile fresh;
    EXPECT_FALSE(fresh.colorGrading || fresh.whiteBalance || fresh.shadowsMidtonesHighlights || fresh.vignette || fresh.bloom);
    EXPECT_EQ(fresh.bloomClamp, 65472.0f);
    EXPECT_EQ(fresh.bloomMaxIterations, 6);
    EXPECT_EQ(fresh.vignetteCenter.x, 0.5f);

    // A source names only what it changes; loading never clamps.
    ASSERT_TRUE(ReadJsonText(&fresh, type, R"({"bloom": true, "bloomIntensity": 3.5, "contrast": -250})"));
    EXPECT_TRUE(fresh.bloom);
    EXPECT_EQ(fresh.bloomIntensity, 3.5f);
    EXPECT_EQ(fresh.contrast, -250.0f);
    EXPECT_EQ(fresh.bloomThreshold, 0.9f);

    PostProcessVolume volume;
    EXPECT_TRUE(volume.isGlobal);
    EXPECT_EQ(volume.weight, 1.0f);
    EXPECT_EQ(volume.size.y, 10.0f);
    EXPECT_EQ(volume.profile.Value, 0u);
}

// An edited source (values out of their ranges, one past the float range, an unknown field) reads,
// cooks, loads from the cooked form and cooks again to the same bytes, and writes back as a source that
// reads to the same profile.
TEST(PostProcessProfileTest, EditedSourceCooksLoadsAndCooksAgainTheSame)
{
    const TypeInfo* type = PostProcessProfile::StaticType();
    PostProcessProfile source;
    ASSERT_TRUE(ReadJsonText(&source, type,
                             R"({"bloom": true, "bloomClamp": 1e300, "bloomMaxIterations": 99, "vignetteSmoothness": -4,
                                 "bloomTint": [2, 0.5, -1e39, 1], "future": {"x": 1}, "contrast": 1.0e-45})"));
    EXPECT_EQ(source.bloomClamp, std::numeric_limits<float>::max());
    EXPECT_EQ(source.bloomMaxIterations, 99);
    const auto cook = [](PostProcessProfile& profile) {
        std::vector<uint8_t> record, payload;
        CookedStringTable strings;
        CookedWriter recordWriter(record, strings), payloadWriter(payload, strings);
        EXPECT_TRUE(profile.Cook(recordWriter, payloadWriter));
        return std::pair{record, payload};
    };
    const auto first = cook(source);
    PostProcessProfile loaded;
    CookedReader recordReader(first.first.data(), first.first.size());
    CookedReader payloadReader(first.second.data(), first.second.size());
    ASSERT_TRUE(loaded.LoadCooked(recordReader, payloadReader));
    EXPECT_EQ(cook(loaded), first);

    std::string written, rewritten;
    WriteJsonText(written, &loaded, type);
    PostProcessProfile again;
    ASSERT_TRUE(ReadJsonText(&again, type, written));
    WriteJsonText(rewritten, &again, type);
    EXPECT_EQ(rewritten, written);
    EXPECT_EQ(cook(again), first);
}

TEST(PostProcessVolumeTest, ListKeepsEnablingOrderOnceEach)
{
    auto a = std::make_unique<PostProcessVolume>();
    auto b = std::make_unique<PostProcessVolume>();
    auto c = std::make_unique<PostProcessVolume>();
    EXPECT_EQ(GetVolumeCount(), 0u);
    EXPECT_EQ(GetVolume(0), nullptr);
    a->OnEnable();
    b->OnEnable();
    c->OnEnable();
    c->OnEnable();
    b->OnDisable();
    b->OnEnable();
    ASSERT_EQ(GetVolumeCount(), 3u);
    EXPECT_EQ(GetVolume(0), a.get());
    EXPECT_EQ(GetVolume(1), c.get());
    EXPECT_EQ(GetVolume(2), b.get());
    EXPECT_EQ(GetVolume(3), nullptr);
    c.reset(); // freed while listed
    ASSERT_EQ(GetVolumeCount(), 2u);
    EXPECT_EQ(GetVolume(1), b.get());
    ClearVolumes();
    EXPECT_EQ(GetVolumeCount(), 0u);
    a->OnDisable(); // no list: nothing
    a->OnEnable();
    EXPECT_EQ(GetVolumeCount(), 1u);
    a.reset();
    b.reset();
    ClearVolumes();
}

TEST(PostProcessBlendTest, WeightsPrioritiesAndSwitchedValues)
{
    PostProcessProfile bloom;
    bloom.bloom = true;
    bloom.bloomIntensity = 1.0f;
    bloom.bloomThreshold = 1.9f;
    bloom.bloomMaxIterations = 3;
    bloom.vignetteIntensity = 1.0f; // its group is off: never blended
    const struct
    {
        float weight;
        float intensity, threshold;
        int32_t iterations;
    } weights[] = {{0.4f, 0.4f, 1.3f, 6}, {0.5f, 0.5f, 1.4f, 3}, {1.0f, 1.0f, 1.9f, 3}, {7.0f, 1.0f, 1.9f, 3}, {0.0f, 0.0f, 0.9f, 6}};
    for (const auto& entry : weights)
    {
        VolumeContribution one{0.0f, entry.weight, &bloom};
        const PostProcessValues v = BlendProfiles(std::span(&one, 1));
        EXPECT_EQ(v.bloom, entry.weight > 0.0f) << entry.weight;
        EXPECT_NEAR(v.bloomIntensity, entry.intensity, 1e-6f) << entry.weight;
        EXPECT_NEAR(v.bloomThreshold, entry.threshold, 1e-6f) << entry.weight;
        EXPECT_EQ(v.bloomMaxIterations, entry.iterations) << entry.weight;
        EXPECT_FALSE(v.vignette);
        EXPECT_EQ(v.vignetteIntensity, 0.0f);
    }

    // Priority orders the blend (higher later, so it wins); equal priorities keep list order.
    PostProcessProfile red, green;
    red.colorGrading = green.colorGrading = true;
    red.colorFilter = {1, 0, 0, 1};
    green.colorFilter = {0, 1, 0, 1};
    VolumeContribution byPriority[] = {{5.0f, 1.0f, &red}, {1.0f, 1.0f, &green}};
    EXPECT_EQ(BlendProfiles(byPriority).colorFilter.r, 1.0f);
    VolumeContribution equal[] = {{0.0f, 1.0f, &red}, {0.0f, 1.0f, &green}};
    EXPECT_EQ(BlendProfiles(equal).colorFilter.g, 1.0f);
    // A lower-priority contribution survives only through a later weight below 1.
    VolumeContribution partial[] = {{0.0f, 1.0f, &red}, {1.0f, 0.25f, &green}};
    const Color mixed = BlendProfiles(partial).colorFilter;
    EXPECT_NEAR(mixed.r, 0.75f, 1e-6f);
    EXPECT_NEAR(mixed.g, 0.25f, 1e-6f);
    VolumeContribution none[] = {{0.0f, 1.0f, nullptr}};
    EXPECT_FALSE(BlendProfiles(none).colorGrading);
}

TEST(PostProcessResolveTest, VolumesReachTheCameraByPositionAndAtMostSixteen)
{
    Log::Initialize(LogConfig{false, false, "", false});
    VolumeSet set;
    PostProcessPass pass;
    // No volume, and a volume without a profile: nothing is on and nothing planned.
    set.Add(nullptr);
    PassPlan plan;
    plan.width = plan.height = 64;
    pass.DeclarePlan(plan);
    EXPECT_FALSE(pass.Settings().bloom || pass.Settings().vignette || pass.Settings().colorGrading);
    EXPECT_EQ(plan.stepCount, 0u);

    PostProcessProfile& vignette = set.Profile();
    vignette.vignette = true;
    vignette.vignetteIntensity = 0.5f;
    PostProcessVolume& local = set.Add(&vignette);
    local.isGlobal = false; // a 10 x 10 x 10 box at the origin, no blend distance
    EXPECT_TRUE(pass.ResolveFor({1, 2, 3}, false).vignette);
    EXPECT_FALSE(pass.ResolveFor({6, 0, 0}, false).vignette);
    // The cache is keyed by the exact position: a changed volume shows only when forced or moved.
    local.isGlobal = true;
    EXPECT_FALSE(pass.ResolveFor({6, 0, 0}, false).vignette);
    EXPECT_TRUE(pass.ResolveFor({6, 0, 0}, true).vignette);

    // Seventeen contributing volumes: the first sixteen blend, with a WARN at every overflowing resolve.
    PostProcessProfile& grading = set.Profile();
    grading.colorGrading = true;
    grading.postExposure = 1.0f;
    for (int i = 0; i < 15; ++i)
        set.Add(&grading, 1.0f, -1.0f);
    PostProcessProfile& last = set.Profile();
    last.bloom = true;
    set.Add(&last, 1.0f, 10.0f);
    Testing::ScopedLogCapture capture;
    EXPECT_FALSE(pass.ResolveFor({0, 0, 0}, true).bloom) << "the 17th volume is ignored";
    EXPECT_TRUE(pass.Settings().colorGrading);
    pass.ResolveFor({0, 0, 1}, false);
    EXPECT_EQ(Messages(capture, LogLevel::Warn),
              (std::vector<std::string>(2, "more than 16 volumes contribute to one view (rest ignored this frame)")));
}

TEST(PostProcessPlanTest, BloomChainsFollowTheViewAndIterations)
{
    VolumeSet set;
    PostProcessProfile& profile = set.Profile();
    profile.bloom = true;
    profile.bloomIntensity = 0.8f;
    set.Add(&profile);
    const struct
    {
        uint32_t width, height;
        int32_t iterations;
        uint32_t levels;
    } cases[] = {{1920, 1080, 10, 9}, {1920, 1080, 6, 6}, {1920, 1080, 0, 1}, {640, 3, 6, 1}, {64, 64, 6, 5}};
    for (const auto& entry : cases)
    {
        profile.bloomMaxIterations = entry.iterations;
        PostProcessPass pass;
        PassPlan plan;
        plan.width = entry.width;
        plan.height = entry.height;
        pass.DeclarePlan(plan);
        const uint32_t l = entry.levels;
        ASSERT_EQ(plan.stepCount, 2 * l) << entry.height << " " << entry.iterations;
        ASSERT_EQ(plan.targetCount, 2 * l - 1);
        for (uint32_t i = 0; i < l; ++i)
        {
            EXPECT_EQ(plan.targets[i].divisor, 2u << i);
            EXPECT_EQ(plan.targets[i].format, uint8_t(RHI::PixelFormat::RGBA16Float));
        }
        for (uint32_t i = 0; i + 1 < l; ++i)
            EXPECT_EQ(plan.targets[l + i].divisor, 2u << i);
        // Downsamples chain, upsamples climb back through the matching level, the composite reads the top.
        for (uint32_t i = 1; i < l; ++i)
            EXPECT_EQ(plan.steps[i].readA, i - 1);
        if (l >= 2)
        {
            EXPECT_EQ(plan.steps[l].write, l + l - 2);
            EXPECT_EQ(plan.steps[l].readA, l - 1);
            EXPECT_EQ(plan.steps[l].readB, l - 2);
        }
        const PassPlan::Step composite = plan.steps[2 * l - 1];
        EXPECT_EQ(composite.write, PassPlan::None);
        EXPECT_EQ(composite.readA, l >= 2 ? l : 0u);
        for (uint32_t step = 0; step < 2 * l; ++step)
            EXPECT_EQ(PostProcessStepMode(step, 2 * l), step + 1 == 2 * l ? 3u : step == 0 ? 0u : step < l ? 1u : 2u);
    }
    // Bloom on at intensity 0 plans nothing; its one Record is a composite without bloom.
    profile.bloomIntensity = 0.0f;
    PostProcessPass pass;
    PassPlan plan;
    plan.width = plan.height = 256;
    pass.DeclarePlan(plan);
    EXPECT_EQ(plan.stepCount, 0u);
    EXPECT_EQ(PostProcessStepMode(0, 1), 3u);
}

TEST(PostProcessLayoutTest, GradingBlockByteForByte)
{
    PostProcessValues v;
    v.colorGrading = true;
    v.colorFilter = {0.5f, 0.25f, 2.0f, 1.0f};
    v.contrast = 50.0f;
    v.hueShift = 180.0f;
    v.saturation = -100.0f;
    v.postExposure = 2.0f;
    v.shadowsMidtonesHighlights = true;
    v.shadowsOffset = 0.5f;
    v.midtones = {0.5f, 1.0f, 1.0f, 7.0f};
    v.highlightsOffset = -2.0f;
    v.shadowsStart = -1.0f;
    v.shadowsEnd = 0.0f; // meets the start: pushed 0.0001 past it
    v.highlightsStart = 0.55f;
    v.highlightsEnd = 0.55005f;
    const auto block = BuildColorGradingBlock(v);
    const std::span<const uint8_t> b(block);
    const struct
    {
        size_t offset;
        float value;
    } floats[] = {{0, 0.5f},      {4, 0.25f},   {8, 2.0f},   {12, 1.5f},     {16, 3.14159265f}, {20, 0.0f},    {24, 4.0f},
                  {28, 0.0f},     {32, 0.0f},   {48, 0.0f},  {64, 0.0f},     {80, 3.0f},        {92, 0.0f},    {96, 0.5f},
                  {100, 1.0f},    {112, 0.0f},  {124, 0.0f}, {128, 0.0f},    {132, 0.0001f},    {136, 0.55f},  {140, 0.5501f},
                  {156, 0.0f}};
    for (const auto& entry : floats)
        EXPECT_NEAR(ReadAt<float>(b, entry.offset), entry.value, 1e-6f) << entry.offset;
    EXPECT_EQ(ReadAt<uint32_t>(b, 144), 1u);
    EXPECT_EQ(ReadAt<uint32_t>(b, 148), 0u);
    EXPECT_EQ(ReadAt<uint32_t>(b, 152), 1u);

    // White balance switched on at 0, 0 is not active: flag 0, rows zero. At 50, 0 the rows are the matrix.
    v.whiteBalance = true;
    EXPECT_EQ(ReadAt<uint32_t>(BuildColorGradingBlock(v), 148), 0u);
    v.temperature = 50.0f;
    const auto balanced = BuildColorGradingBlock(v);
    EXPECT_EQ(ReadAt<uint32_t>(balanced, 148), 1u);
    EXPECT_NEAR(ReadAt<float>(balanced, 32), 1.084676f, 1e-6f);
    EXPECT_NEAR(ReadAt<float>(balanced, 72), 0.712600f, 1e-6f);
    EXPECT_EQ(ReadAt<float>(balanced, 44), 0.0f);
    // Tone ranges that leave every tone at 1 are not active.
    PostProcessValues neutral;
    neutral.shadowsMidtonesHighlights = true;
    EXPECT_FALSE(ToneRangesActive(neutral));
    neutral.midtonesOffset = 0.01f;
    EXPECT_TRUE(ToneRangesActive(neutral));
}

TEST(PostProcessLayoutTest, PushConstantsByteForByte)
{
    PostProcessValues v;
    v.vignette = true;
    v.vignetteColor = {0.1f, 0.2f, 0.3f, 1.0f};
    v.vignetteIntensity = 2.0f;
    v.vignetteCenter = {0.25f, 0.75f};
    v.vignetteSmoothness = 0.0f;
    v.vignetteRounded = true;
    v.bloomTint = {1.0f, 0.5f, 0.25f, 1.0f};
    v.bloomIntensity = 1.5f;
    v.bloomThreshold = 0.5f;
    v.bloomScatter = 2.0f;
    v.bloomClamp = -3.0f;
    const auto c = BuildPostProcessConstants(v, 320, 180, 3, 4, false, 0x123456789abcdef0ull);
    const std::span<const uint8_t> b(c);
    const struct
    {
        size_t offset;
        float value;
    } floats[] = {{0, 0.1f},  {4, 0.2f},  {8, 0.3f},   {12, 3.0f},         {16, 0.25f},        {20, 0.75f},   {24, 0.05f},
                  {28, 1.0f}, {32, 320},  {36, 180},   {40, 3.0f},         {44, 1.0f},         {48, 1.0f},    {52, 0.5f},
                  {56, 0.25f}, {60, 1.0f}, {64, 0.214041f}, {68, 0.1070205f}, {72, 0.95f}, {76, 0.0f}};
    for (const auto& entry : floats)
        EXPECT_NEAR(ReadAt<float>(b, entry.offset), entry.value, 1e-5f) << entry.offset;
    EXPECT_EQ(ReadAt<uint64_t>(b, 80), 0x123456789abcdef0ull);
    // Gamma keeps the threshold as given; a single-step plan gets no bloom; the first step downsamples.
    const auto gamma = BuildPostProcessConstants(v, 320, 180, 0, 1, true, 0);
    EXPECT_EQ(ReadAt<float>(gamma, 64), 0.5f);
    EXPECT_EQ(ReadAt<float>(gamma, 60), 0.0f);
    EXPECT_EQ(ReadAt<uint64_t>(gamma, 80), 0u);
    EXPECT_EQ(ReadAt<float>(BuildPostProcessConstants(v, 1, 1, 0, 4, false, 0), 40), 0.0f);
    v.bloomThreshold = 0.04f; // the linear part of the sRGB curve
    EXPECT_NEAR(ReadAt<float>(BuildPostProcessConstants(v, 1, 1, 0, 1, false, 0), 64), 0.04f / 12.92f, 1e-7f);
}

TEST(PostProcessColorTest, WhiteBalanceAndToneOffsets)
{
    const std::array<float, 9> expected{1.084676f, 0.116735f, 0.008627f, -0.006047f, 0.993766f, -0.000226f, -0.008352f, -0.041303f, 0.712600f};
    const std::array<float, 9> warm = WhiteBalanceMatrix(50.0f, 0.0f);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(warm[i], expected[i], 1e-6f) << i;
    const std::array<float, 9> identity = WhiteBalanceMatrix(0.0f, 0.0f);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(identity[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-6f) << i;
    // Out-of-range values clamp to the end of the range.
    EXPECT_EQ(WhiteBalanceMatrix(500.0f, -300.0f), WhiteBalanceMatrix(100.0f, -100.0f));

    const struct
    {
        Color color;
        float offset;
        std::array<float, 3> expected;
    } tones[] = {{{1, 1, 1, 1}, 0.0f, {1, 1, 1}},
                 {{0.5f, 1, 0, 9}, 0.25f, {1.5f, 2, 1}},
                 {{0.5f, 1, 0, 0}, -0.75f, {0, 0.25f, 0}},
                 {{0.2f, 0.2f, 0.2f, 1}, 3.0f, {4.2f, 4.2f, 4.2f}},
                 {{0.2f, 0.2f, 0.2f, 1}, -3.0f, {0, 0, 0}}};
    for (const auto& entry : tones)
    {
        const std::array<float, 3> got = ApplyToneOffset(entry.color, entry.offset);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], entry.expected[i], 1e-6f) << entry.offset;
    }
}

TEST(PostProcessPassTest, CookNamesTheShaderAndANewPassSitsAtPost)
{
    PostProcessPass post;
    EXPECT_EQ(post.point, PassPoint::Post);
    EXPECT_EQ(post.position, FrameStagePosition::Normal);
    EXPECT_EQ(post.GetSceneInputs(), SceneInputColor);
    AmbientOcclusionPass occlusion;
    EXPECT_EQ(occlusion.point, PassPoint::AfterPrepass);
    for (auto [pass, guid] : {std::pair<RenderPass*, const char*>{&post, PostProcessShaderGuid}, {&occlusion, AmbientOcclusionShaderGuid}})
    {
        std::vector<uint8_t> record, payload;
        CookedStringTable strings;
        std::vector<Guid> references;
        CookedWriter recordWriter(record, strings, &references);
        CookedWriter payloadWriter(payload, strings, &references);
        ASSERT_TRUE(pass->Cook(recordWriter, payloadWriter));
        EXPECT_NE(std::find(references.begin(), references.end(), Guid::Parse(guid)), references.end()) << guid;
    }
}

TEST(AmbientOcclusionPlanTest, PlansByDownsampleAndPlacement)
{
    const struct
    {
        const char* name;
        bool downsample, afterOpaque;
        PassPoint point;
        uint32_t targets, steps;
        std::vector<uint32_t> modes;
        uint8_t produced; // the target produced as kind 1, or None
        uint8_t inputs;
        bool warns;
    } cases[] = {
        {"defaults", true, false, PassPoint::AfterPrepass, 4, 6, {0, 1, 2, 5, 6, 4}, 3, 6, false},
        {"full size", false, false, PassPoint::AfterPrepass, 3, 5, {0, 1, 2, 5, 6}, 0, 6, false},
        {"composite", true, true, PassPoint::AfterOpaque, 4, 7, {0, 1, 2, 5, 6, 4, 3}, PassPlan::None, 7, false},
        {"composite full size", false, true, PassPoint::AfterOpaque, 3, 6, {0, 1, 2, 5, 6, 3}, PassPlan::None, 7, false},
        {"composite too early", true, true, PassPoint::AfterPrepass, 4, 6, {0, 1, 2, 5, 6, 4}, 3, 7, true},
    };
    Log::Initialize(LogConfig{false, false, "", false});
    for (const auto& entry : cases)
    {
        AmbientOcclusionPass pass;
        pass.virtualPath = "project://Assets/Passes/Occlusion.qfpass";
        pass.downsample = entry.downsample;
        pass.afterOpaque = entry.afterOpaque;
        pass.point = entry.point;
        Testing::ScopedLogCapture capture;
        for (int frame = 0; frame < 2; ++frame)
        {
            PassPlan plan;
            plan.width = 64;
            plan.height = 48;
            pass.DeclarePlan(plan);
            ASSERT_EQ(plan.targetCount, entry.targets) << entry.name;
            ASSERT_EQ(plan.stepCount, entry.steps) << entry.name;
            for (uint32_t t = 0; t < 3; ++t)
            {
                EXPECT_EQ(plan.targets[t].format, uint8_t(RHI::PixelFormat::R8Unorm));
                EXPECT_EQ(plan.targets[t].divisor, entry.downsample ? 2u : 1u) << entry.name;
            }
            if (entry.downsample)
            {
                EXPECT_EQ(plan.targets[3].divisor, 1u);
            }
            EXPECT_EQ(plan.steps[4].write, 0u) << "the filters end in the first target";
            EXPECT_EQ(plan.ProducedTarget(PassPlan::KindAmbientOcclusion), entry.produced) << entry.name;
            if (entry.produced == PassPlan::None)
            {
                EXPECT_EQ(plan.steps[entry.steps - 1].write, PassPlan::None);
            }
        }
        std::vector<uint32_t> modes;
        for (uint32_t step = 0; step < entry.steps; ++step)
            modes.push_back(pass.StepMode(step));
        EXPECT_EQ(modes, entry.modes) << entry.name;
        EXPECT_EQ(pass.GetSceneInputs(), entry.inputs) << entry.name;
        const std::vector<std::string> warnings = Messages(capture, LogLevel::Warn);
        if (entry.warns)
        {
            EXPECT_EQ(warnings, (std::vector<std::string>{"'Occlusion' has afterOpaque set but runs at AfterPrepass (opaque pass overwrites "
                                                          "the composite). Move the row to AfterOpaque (or clear afterOpaque to feed the "
                                                          "shading)"}));
        }
        else
        {
            EXPECT_TRUE(warnings.empty()) << entry.name;
        }
    }

    // Zero or negative strength, radius or falloff plans nothing; a tiny radius still plans.
    for (auto set : {+[](AmbientOcclusionPass& p) { p.intensity = 0.0f; }, +[](AmbientOcclusionPass& p) { p.radius = -1.0f; },
                     +[](AmbientOcclusionPass& p) { p.falloffDistance = 0.0f; }})
    {
        AmbientOcclusionPass pass;
        set(pass);
        PassPlan plan;
        pass.DeclarePlan(plan);
        EXPECT_EQ(plan.stepCount + plan.targetCount, 0u);
    }
    AmbientOcclusionPass tiny;
    tiny.radius = 0.00001f;
    PassPlan plan;
    tiny.DeclarePlan(plan);
    EXPECT_EQ(plan.stepCount, 6u);

    // A plan already holding 22 targets refuses the third: nothing further, nothing produced.
    PassPlan full;
    for (int i = 0; i < 22; ++i)
        full.AddTarget(6, 1);
    AmbientOcclusionPass crowded;
    Testing::ScopedLogCapture capture;
    crowded.DeclarePlan(full);
    EXPECT_EQ(full.stepCount, 0u);
    EXPECT_EQ(full.produced, 0u);
}

TEST(AmbientOcclusionConstantsTest, LayoutDirectionsAndOrthographicCameras)
{
    AmbientOcclusionPass pass;
    pass.radius = 0.00001f;
    pass.falloffDistance = 50.0f;
    pass.intensity = 2.0f;
    Mat4 view;
    for (int i = 0; i < 16; ++i)
        view.m[i] = float(i + 1);
    Mat4 projection{};
    for (float& value : projection.m)
        value = 0.0f;
    projection.m[0] = 2.0f;
    projection.m[5] = 4.0f;
    projection.m[8] = 0.5f;
    projection.m[9] = -1.0f;
    projection.m[10] = 0.25f;
    projection.m[11] = 1.0f;
    projection.m[14] = 0.1f;
    const auto c = pass.BuildConstants(view, projection, 32, 16, 5);
    const std::span<const uint8_t> b(c);
    const struct
    {
        size_t offset;
        float value;
    } floats[] = {{0, 1},        {4, 5},       {8, 9},      {12, 0},    {16, 2},      {20, 6},      {24, 10},     {28, 0},
                  {32, 3},       {36, 7},      {40, 11},    {44, 0},    {48, 0.5f},   {52, 0.25f},  {56, -0.25f}, {60, 0.25f},
                  {64, 1.0f},    {68, 2.0f},   {72, 0.1f},  {76, -0.25f}, {80, 0.0001f}, {84, 50.0f}, {88, 2.0f}, {92, 0},
                  {96, 32},      {100, 16},    {104, 4},    {108, 4}};
    for (const auto& entry : floats)
        EXPECT_NEAR(ReadAt<float>(b, entry.offset), entry.value, 1e-6f) << entry.offset;

    const struct
    {
        int32_t directions;
        float pairs;
    } directions[] = {{8, 4}, {1, 1}, {0, 1}, {-5, 1}, {3, 2}, {16, 8}, {17, 8}, {1000, 8}};
    for (const auto& entry : directions)
    {
        pass.directions = entry.directions;
        EXPECT_EQ(ReadAt<float>(pass.BuildConstants(view, projection, 1, 1, 0), 108), entry.pairs) << entry.directions;
    }
    pass.downsample = false;
    EXPECT_EQ(ReadAt<float>(pass.BuildConstants(view, projection, 1, 1, 5), 104), 3.0f) << "no upsample without downsample";
    projection.m[11] = 0.0f; // orthographic
    EXPECT_EQ(ReadAt<float>(pass.BuildConstants(view, projection, 1, 1, 0), 88), 0.0f);
}

TEST(AmbientOcclusionHelpersTest, PointNamesAndSampling)
{
    EXPECT_EQ(PassPointName(0), "BeforeFrame");
    EXPECT_EQ(PassPointName(7), "AfterPrepass");
    EXPECT_EQ(PassPointName(11), "Sky");
    EXPECT_EQ(PassPointName(20), "Present");
    EXPECT_EQ(PassPointName(21), "");
    EXPECT_EQ(PassPointName(255), "");

    const Vec2 first = GoldenAngleDiskPoint(0, 0);
    EXPECT_NEAR(first.x, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(first.y, 0.0f, 1e-6f);
    for (uint32_t i = 0; i < 64; ++i)
    {
        const Vec2 p = GoldenAngleDiskPoint(i, 64);
        EXPECT_LE(p.x * p.x + p.y * p.y, 1.0f + 1e-6f);
    }
    // Values are multiples of 2^-24 in [0, 1), change with every word, and repeat for the same words.
    float seen[4] = {HashToUnitFloat(1, 2, 3), HashToUnitFloat(2, 2, 3), HashToUnitFloat(1, 3, 3), HashToUnitFloat(1, 2, 4)};
    for (float value : seen)
    {
        EXPECT_GE(value, 0.0f);
        EXPECT_LT(value, 1.0f);
        EXPECT_EQ(value * 16777216.0f, std::floor(value * 16777216.0f));
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[0], seen[2]);
    EXPECT_NE(seen[0], seen[3]);
    EXPECT_EQ(HashToUnitFloat(1, 2, 3), seen[0]);
    // A wide spread over many inputs.
    double sum = 0.0;
    for (uint32_t i = 0; i < 4096; ++i)
        sum += HashToUnitFloat(7, i, i * 3);
    EXPECT_NEAR(sum / 4096.0, 0.5, 0.02);
}
} // namespace Quillfern

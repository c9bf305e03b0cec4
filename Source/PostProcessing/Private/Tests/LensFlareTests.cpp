// Lens flares without a device: the registry, the types' defaults and documents, projection and fading,
// the layout of copies, and the pass's records, flags, batches, material cache, scene inputs and warning.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PassContext.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/PostProcessing/LensFlare.h>
#include <Quillfern/PostProcessing/LensFlareLayout.h>
#include <Quillfern/PostProcessing/LensFlarePass.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
// The qfpost camera: at the origin looking along +z, 60 degrees vertical.
FlareView FlareTestView(int32_t width = 1600, int32_t height = 900)
{
    FlareView view;
    view.projection = FlarePerspective(60.0f, float(width) / float(height), 0.1f, 1000.0f);
    view.width = width;
    view.height = height;
    return view;
}

struct FlareCurves
{
    LensFlare settings; // the component's default curves
    FlareSource Point(const Vec3& position)
    {
        FlareSource source;
        FillFlareSettings(source, settings);
        source.position = position;
        return source;
    }
};

std::vector<std::string> FlareWarnings(Testing::ScopedLogCapture& capture)
{
    Log::Flush();
    std::vector<std::string> out;
    for (const auto& record : capture.Take())
        if (record.Level == LogLevel::Warn)
            out.push_back(record.Message);
    return out;
}
} // namespace

TEST(LensFlareRegistryTest, EnablingOrderOnceEachAndRelease)
{
    LensFlare::ReleaseRegistry();
    EXPECT_EQ(LensFlare::GetRegisteredCount(), 0);
    EXPECT_EQ(LensFlare::GetRegistered(0), nullptr);

    LensFlare a, b, c;
    a.OnEnable();
    a.OnEnable();
    EXPECT_EQ(LensFlare::GetRegisteredCount(), 1);
    b.OnEnable();
    c.OnEnable();
    b.OnDisable();
    ASSERT_EQ(LensFlare::GetRegisteredCount(), 2);
    EXPECT_EQ(LensFlare::GetRegistered(0), &a);
    EXPECT_EQ(LensFlare::GetRegistered(1), &c);
    EXPECT_EQ(LensFlare::GetRegistered(2), nullptr);
    {
        LensFlare d;
        d.OnEnable();
        EXPECT_EQ(LensFlare::GetRegisteredCount(), 3);
    } // destroyed while enabled
    EXPECT_EQ(LensFlare::GetRegisteredCount(), 2);

    LensFlare::ReleaseRegistry();
    EXPECT_EQ(LensFlare::GetRegisteredCount(), 0);
    EXPECT_EQ(LensFlare::GetRegistered(0), nullptr);
    b.OnEnable();
    ASSERT_EQ(LensFlare::GetRegisteredCount(), 1);
    EXPECT_EQ(LensFlare::GetRegistered(0), &b);
    LensFlare::ReleaseRegistry(); // the destructors find no list
}

TEST(LensFlareTypesTest, FieldsDefaultsAndCurves)
{
    const TypeInfo* element = LensFlareElement::StaticType();
    ASSERT_EQ(element->FieldCount, 42u);
    EXPECT_STREQ(element->Fields[0].Name, "enabled");
    EXPECT_STREQ(element->Fields[41].Name, "distortionRelativeToCenter");
    const TypeInfo* flare = LensFlare::StaticType();
    EXPECT_STREQ(flare->Fields[flare->FieldCount - 1].Name, "allowOffScreen");

    const LensFlareElement e;
    EXPECT_EQ(e.shape, LensFlareShape::Circle);
    EXPECT_EQ(e.sideCount, 6);
    EXPECT_FLOAT_EQ(e.gradient, 0.1f);
    EXPECT_FLOAT_EQ(e.falloff, 1.0f);
    EXPECT_FLOAT_EQ(e.ringThickness, 0.5f);
    EXPECT_EQ(e.tint, (Color{1, 1, 1, 1}));
    EXPECT_FLOAT_EQ(e.intensity, 1.0f);
    EXPECT_EQ(e.size, (Vec2{1, 1}));
    EXPECT_EQ(e.count, 5);
    EXPECT_FLOAT_EQ(e.intensityVariation, 0.75f);
    EXPECT_EQ(e.positionVariation, (Vec2{1, 0}));
    EXPECT_FLOAT_EQ(e.rotationVariation, 180.0f);
    EXPECT_EQ(e.tintGradient.Evaluate(0.5f), (Color{1, 1, 1, 1}));

    // Curves by what they read: (curve, at 0, at 0.5, at 1).
    const LensFlare f;
    const struct
    {
        const AnimationCurve& curve;
        float at0, atHalf, at1;
    } curves[] = {{f.attenuationDistanceCurve, 1, 0.5f, 0}, {f.scaleDistanceCurve, 1, 0.5f, 0}, {f.screenAttenuationCurve, 1, 1, 1},
                  {e.positionCurve, 0, 0.5f, 1},            {e.scaleCurve, 1, 1, 1},             {e.rotationCurve, 0, 0, 0},
                  {e.distortionCurve, 0, 0.5f, 1}};
    for (const auto& entry : curves)
    {
        EXPECT_EQ(entry.curve.keys.size(), 2u);
        EXPECT_NEAR(entry.curve.Evaluate(0.0f), entry.at0, 1e-6f);
        EXPECT_NEAR(entry.curve.Evaluate(0.5f), entry.atHalf, 1e-6f);
        EXPECT_NEAR(entry.curve.Evaluate(1.0f), entry.at1, 1e-6f);
        EXPECT_EQ(entry.curve.preWrapMode, AnimationCurveWrapMode::Clamp);
    }
}

TEST(LensFlareAssetTest, DocumentsResizeAndCook)
{
    const TypeInfo* type = LensFlareAsset::StaticType();
    LensFlareAsset empty;
    ASSERT_TRUE(ReadJsonText(&empty, type, "{}"));
    EXPECT_TRUE(empty.elements.empty());

    LensFlareAsset asset;
    ASSERT_TRUE(ReadJsonText(&asset, type, R"({"elements": [{"shape": "Ring"}, {"shape": "Polygon", "sideCount": 40}]})"));
    ASSERT_EQ(asset.elements.size(), 2u);
    EXPECT_EQ(asset.elements[0].shape, LensFlareShape::Ring);
    EXPECT_EQ(asset.elements[0].sideCount, 6);
    EXPECT_EQ(asset.elements[0].count, 5);
    EXPECT_EQ(asset.elements[0].positionCurve.keys.size(), 2u);
    EXPECT_EQ(asset.elements[1].sideCount, 40); // stored as written

    // The vector field's own operations: growing keeps the first elements and makes defaults.
    const FieldInfo* field = &type->Fields[type->FieldCount - 1];
    ASSERT_STREQ(field->Name, "elements");
    ASSERT_NE(field->ElementOps, nullptr);
    void* vector = field->AddressOf(&asset);
    field->ElementOps->Resize(vector, 4);
    ASSERT_EQ(field->ElementOps->Count(vector), 4u);
    EXPECT_EQ(asset.elements[1].shape, LensFlareShape::Polygon);
    EXPECT_EQ(asset.elements[3].shape, LensFlareShape::Circle);
    EXPECT_EQ(asset.elements[3].scaleCurve.keys.size(), 2u);
    field->ElementOps->Resize(vector, 1);
    ASSERT_EQ(asset.elements.size(), 1u);
    EXPECT_EQ(asset.elements[0].shape, LensFlareShape::Ring);

    // Cooked and loaded back, then cooked again, the same bytes.
    asset.elements[0].colors.colorKeys[0].color = {1, 0, 0, 1};
    const auto cook = [](LensFlareAsset& a) {
        std::vector<uint8_t> record, payload;
        CookedStringTable strings;
        CookedWriter recordWriter(record, strings), payloadWriter(payload, strings);
        EXPECT_TRUE(a.Cook(recordWriter, payloadWriter));
        return std::pair{record, payload};
    };
    const auto first = cook(asset);
    LensFlareAsset loaded;
    CookedReader recordReader(first.first.data(), first.first.size());
    CookedReader payloadReader(first.second.data(), first.second.size());
    ASSERT_TRUE(loaded.LoadCooked(recordReader, payloadReader));
    ASSERT_EQ(loaded.elements.size(), 1u);
    EXPECT_EQ(loaded.elements[0].colors.Evaluate(0.0f).g, 0.0f);
    EXPECT_EQ(cook(loaded), first);

    LensFlareAsset broken;
    EXPECT_FALSE(ReadJsonText(&broken, type, R"({"elements": [)"));
}

TEST(LensFlareProjectTest, PointFlaresRejectAndFade)
{
    FlareCurves curves;
    const FlareView view = FlareTestView();
    ProjectedFlare out;

    FlareSource ahead = curves.Point({0, 0, 10});
    ASSERT_TRUE(ProjectFlare(view, ahead, out));
    EXPECT_NEAR(out.screen.x, 0.0f, 1e-6f);
    EXPECT_NEAR(out.screen.y, 0.0f, 1e-6f);
    EXPECT_EQ(out.depthSign, 1.0f);
    // The test point sits 0.05 nearer the camera, so its reversed depth is a little larger.
    EXPECT_NEAR(out.depth, (1000.0f * 0.1f / 9.95f - 0.1f) / 999.9f, 1e-6f);
    EXPECT_EQ(out.sampleCount, 32);
    EXPECT_NEAR(out.occlusionRadius.y, std::sqrt(3.0f) * 0.1f / 10.0f, 1e-5f);
    EXPECT_NEAR(out.attenuation, 0.9f, 1e-5f);

    FlareSource half = curves.Point({0, 0, 50});
    ASSERT_TRUE(ProjectFlare(view, half, out));
    EXPECT_NEAR(out.attenuation, 0.5f, 1e-5f);
    EXPECT_NEAR(out.scale, 0.5f, 1e-5f);

    const struct
    {
        const char* what;
        Vec3 position;
        float intensity;
        float scale;
        bool allowOffScreen;
        bool drawn;
    } cases[] = {
        {"at 100 units the size is 0", {0, 0, 100}, 1, 1, false, false},
        {"beyond 100 units", {0, 0, 150}, 1, 1, false, false},
        {"intensity 0", {0, 0, 10}, 0, 1, false, false},
        {"scale 0", {0, 0, 10}, 1, 0, false, false},
        {"behind the camera", {0, 0, -10}, 1, 1, true, false},
        {"in the camera's plane", {1, 0, 0}, 1, 1, true, false},
        {"off screen", {30, 0, 10}, 1, 1, false, false},
        {"off screen allowed", {30, 0, 10}, 1, 1, true, true},
    };
    for (const auto& entry : cases)
    {
        FlareSource source = curves.Point(entry.position);
        source.intensity = entry.intensity;
        source.scale = entry.scale;
        source.allowOffScreen = entry.allowOffScreen;
        EXPECT_EQ(ProjectFlare(view, source, out), entry.drawn) << entry.what;
    }

    // Off screen the screen curve is read above 1, where its wrap mode decides.
    curves.settings.screenAttenuationCurve.keys[1].value = 0.0f;
    curves.settings.screenAttenuationCurve.postWrapMode = AnimationCurveWrapMode::PingPong;
    FlareSource outside = curves.Point({0, 0, 10});
    outside.position.x = 10.0f * 1.5f / std::sqrt(3.0f) * (1600.0f / 900.0f); // screen x 1.5
    outside.allowOffScreen = true;
    ASSERT_TRUE(ProjectFlare(view, outside, out));
    EXPECT_NEAR(out.screen.x, 1.5f, 1e-4f);
    const float distance = std::sqrt(outside.position.x * outside.position.x + 100.0f);
    EXPECT_NEAR(out.attenuation, 0.5f * (1.0f - distance / 100.0f), 1e-4f); // the mirrored curve at 1.5 reads 0.5

    // Sample counts: (occlusion, sampleCount, sent).
    const struct
    {
        bool occlusion;
        int32_t count, sent;
    } samples[] = {{true, 0, 1}, {true, 100, 64}, {true, 7, 7}, {false, 32, 0}, {false, -3, 0}};
    for (const auto& entry : samples)
    {
        FlareSource source = curves.Point({0, 0, 10});
        source.occlusion = entry.occlusion;
        source.sampleCount = entry.count;
        ASSERT_TRUE(ProjectFlare(view, source, out));
        EXPECT_EQ(out.sampleCount, entry.sent) << entry.count;
    }

    // A degenerate projection gives no finite screen position: no flare, even where off-screen ones are kept.
    const struct
    {
        const char* what;
        float fov, aspect, firstEntry;
    } degenerate[] = {{"zero field of view", 0.0f, 16.0f / 9.0f, 1.0f}, {"aspect 0", 60.0f, 0.0f, 1.0f}, {"NaN entry", 60.0f, 1.0f, NAN}};
    for (const auto& entry : degenerate)
    {
        FlareView broken = view;
        broken.projection = FlarePerspective(entry.fov, entry.aspect, 0.1f, 1000.0f);
        if (std::isnan(entry.firstEntry))
            broken.projection.m[0] = entry.firstEntry;
        FlareCurves fresh; // the default screen curve, which reads 1 at any distance from the centre
        FlareSource source = fresh.Point({1, 1, 10});
        source.allowOffScreen = true;
        EXPECT_FALSE(ProjectFlare(broken, source, out)) << entry.what;
    }
}

TEST(LensFlareProjectTest, DirectionalAndSpotLights)
{
    FlareCurves curves;
    const FlareView view = FlareTestView();
    ProjectedFlare out;

    FlareSource sun = curves.Point({0, 0, 0});
    sun.lightPresent = true;
    sun.lightType = 0;
    sun.forward = {0, 0, -1}; // shining at the camera from straight ahead
    sun.occlusionRadius = 120.0f;
    sun.position = {0, 0, 5000}; // far beyond the distance curves: a directional light doesn't use them
    ASSERT_TRUE(ProjectFlare(view, sun, out));
    EXPECT_NEAR(out.screen.x, 0.0f, 1e-6f);
    EXPECT_EQ(out.depth, 0.0f); // the far plane
    EXPECT_NEAR(out.occlusionRadius.y, std::sqrt(3.0f) * std::tan(89.0f * 0.017453292f), 1e-2f);
    EXPECT_NEAR(out.attenuation, 1.0f, 1e-6f);
    EXPECT_NEAR(out.scale, 1.0f, 1e-6f);

    sun.forward = {0, 0, 0};
    EXPECT_FALSE(ProjectFlare(view, sun, out));
    sun.forward = {0, 0, 1}; // the light is behind the camera
    EXPECT_FALSE(ProjectFlare(view, sun, out));
    sun.forward = {-0.3f, 0, -1}; // off axis: fades by the angle
    ASSERT_TRUE(ProjectFlare(view, sun, out));
    EXPECT_NEAR(out.attenuation, 1.0f / std::sqrt(1.09f), 1e-5f);

    // Spot cones: (forward, spot angle, inner angle, factor). The camera sits straight behind the light.
    const struct
    {
        Vec3 forward;
        float spot, inner, factor;
    } spots[] = {
        {{0, 0, -1}, 60, 30, 1},                           // inside the inner cone
        {{1, 0, 0}, 60, 30, 0},                            // outside the outer cone
        {{0, 0, 1}, 60, 60, 0},                            // pointing away, equal angles
        {{std::sin(0.2f), 0, -std::cos(0.2f)}, 60, 0, (std::cos(0.2f) - std::cos(0.5235988f)) / (1 - std::cos(0.5235988f))},
    };
    for (const auto& entry : spots)
    {
        FlareSource spot = curves.Point({0, 0, 10});
        spot.lightPresent = true;
        spot.lightType = 2;
        spot.forward = entry.forward;
        spot.spotAngle = entry.spot;
        spot.innerSpotAngle = entry.inner;
        EXPECT_NEAR(SpotConeFactor(spot, {0, 0, -1}), entry.factor, 1e-4f) << entry.spot << " " << entry.inner;
    }
    // Equal angles make the denominator 1e-4: just inside the edge is already bright.
    FlareSource edge = curves.Point({0, 0, 10});
    edge.spotAngle = edge.innerSpotAngle = 60.0f;
    edge.forward = {0, 0, -1};
    const float c = std::cos(30.0f * 0.017453292f);
    EXPECT_NEAR(SpotConeFactor(edge, {std::sqrt(1 - (c + 5e-5f) * (c + 5e-5f)), 0, -(c + 5e-5f)}), 0.5f, 0.05f);
}

TEST(LensFlareLayoutTest, PositionsSizesAndColours)
{
    ProjectedFlare flare;
    flare.screen = {0.4f, 0.2f};
    flare.lightPresent = 1;
    flare.lightColor = {1, 0.5f, 0.25f, 1};
    std::vector<FlareInstance> out;

    // Place on the axis: (position, centre).
    const struct
    {
        float position;
        Vec2 centre;
    } places[] = {{0, {0.4f, 0.2f}}, {1, {0, 0}}, {2, {-0.4f, -0.2f}}};
    for (const auto& entry : places)
    {
        LensFlareElement e;
        e.position = entry.position;
        out.clear();
        BuildElementInstances(e, flare, 1.5f, 0.0f, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NEAR(out[0].centre.x, entry.centre.x, 1e-6f);
        EXPECT_NEAR(out[0].centre.y, entry.centre.y, 1e-6f);
        EXPECT_NEAR(out[0].size.x, 0.1f, 1e-7f);
        EXPECT_EQ(out[0].color, (Color{1, 0.5f, 0.25f, 1})); // modulated by the light
    }

    // Without multiple: one copy in the base colour, colors not read.
    LensFlareElement single;
    single.colors.colorKeys[0].color = single.colors.colorKeys[1].color = {0, 1, 0, 1};
    single.modulateByLightColor = false;
    out.clear();
    BuildElementInstances(single, flare, 1.0f, 0.0f, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].color, (Color{1, 1, 1, 1}));

    // Count 1 reads at 0.5: Uniform adds no spread, Curve reads its curves there.
    LensFlareElement uniform = single;
    uniform.multiple = true;
    uniform.count = 1;
    uniform.colors.colorKeys[0].color = {0, 0, 0, 1};
    uniform.colors.colorKeys[1].color = {1, 1, 1, 1};
    out.clear();
    BuildElementInstances(uniform, flare, 1.0f, 0.0f, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].color.r, 0.5f, 1e-6f);
    EXPECT_EQ(out[0].centre, flare.screen);
    LensFlareElement curve = uniform;
    curve.distribution = LensFlareDistribution::Curve;
    curve.scaleCurve.keys[1].value = 3.0f; // 2 at 0.5
    out.clear();
    BuildElementInstances(curve, flare, 1.0f, 0.0f, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].size.x, 0.2f, 1e-6f);
    EXPECT_NEAR(out[0].centre.x, 0.4f - 0.4f * 0.5f * 2.0f, 1e-6f); // the position curve's 0.5 times the spread

    // 200 copies are 128.
    uniform.count = 200;
    out.clear();
    BuildElementInstances(uniform, flare, 1.0f, 0.0f, out);
    EXPECT_EQ(out.size(), 128u);

    // An image keeps its texture's 2:1 aspect.
    LensFlareElement image;
    image.shape = LensFlareShape::Image;
    image.preserveAspectRatio = true;
    out.clear();
    BuildElementInstances(image, flare, 1.0f, 2.0f, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].size.x, 2.0f * out[0].size.y, 1e-7f);

    // Nothing for zero alpha, a colors key of alpha 0, a disabled element or a view of no width.
    LensFlareElement clear;
    clear.tint.a = 0.0f;
    LensFlareElement transparentKey;
    transparentKey.multiple = true;
    transparentKey.colors.alphaKeys[0].alpha = transparentKey.colors.alphaKeys[1].alpha = 0.0f;
    LensFlareElement disabled;
    disabled.enabled = false;
    out.clear();
    for (const LensFlareElement* e : {&clear, &transparentKey, &disabled})
        BuildElementInstances(*e, flare, 1.0f, 0.0f, out);
    BuildElementInstances(LensFlareElement{}, flare, 0.0f, 0.0f, out);
    EXPECT_TRUE(out.empty());

    // Auto rotation turns with the light's direction from the centre, with the aspect.
    LensFlareElement turning;
    turning.autoRotate = true;
    turning.rotation = 90.0f;
    out.clear();
    BuildElementInstances(turning, flare, 2.0f, 0.0f, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].rotation, 90.0f * 0.017453292f - std::atan2(0.2f, 0.8f), 1e-6f);
}

TEST(LensFlareLayoutTest, RandomCopiesSkipWithoutShifting)
{
    ProjectedFlare flare;
    flare.screen = {0.5f, -0.3f};
    LensFlareElement e;
    e.multiple = true;
    e.distribution = LensFlareDistribution::Random;
    e.count = 24;
    e.seed = 7;
    e.intensityVariation = 0.0f;
    std::vector<FlareInstance> all;
    BuildElementInstances(e, flare, 1.0f, 0.0f, all);
    ASSERT_EQ(all.size(), 24u);

    e.intensityVariation = 1.5f; // copies whose draw is 1/6 or below vanish
    std::vector<FlareInstance> some;
    BuildElementInstances(e, flare, 1.0f, 0.0f, some);
    size_t next = 0;
    for (uint32_t j = 0; j < 24; ++j)
    {
        const float p = (2.0f * FlareRandom(7, j, 0) - 1.0f) * 1.5f + 1.0f;
        if (p <= 0.0f)
            continue;
        ASSERT_LT(next, some.size());
        EXPECT_EQ(some[next].centre, all[j].centre) << j;
        EXPECT_EQ(some[next].rotation, all[j].rotation) << j;
        ++next;
    }
    EXPECT_EQ(next, some.size());
    EXPECT_LT(some.size(), all.size());

    // The same seed gives the same copies; another seed other ones.
    std::vector<FlareInstance> again, other;
    BuildElementInstances(e, flare, 1.0f, 0.0f, again);
    e.seed = 8;
    BuildElementInstances(e, flare, 1.0f, 0.0f, other);
    ASSERT_EQ(again.size(), some.size());
    EXPECT_EQ(again[0].centre, some[0].centre);
    EXPECT_NE(other[0].centre, some[0].centre);
    for (uint32_t j = 0; j < 64; ++j)
    {
        const float r = FlareRandom(-5, j, 0xCD7D6709u);
        EXPECT_GE(r, 0.0f);
        EXPECT_LT(r, 1.0f);
    }

    // The draws themselves are fixed: the same values on every machine, worked out by hand from the hash.
    const struct
    {
        int32_t seed;
        uint32_t copy, key, draw; // draw = value x 2^24
    } known[] = {{0, 0, 0, 11431808u},
                 {7, 3, 0xC2B2AE35u, 9238437u},
                 {-5, 127, 0xCD7D6709u, 3317157u},
                 {2147483647, 1, 0x0ACAB8D4u, 2674596u}};
    for (const auto& entry : known)
        EXPECT_EQ(FlareRandom(entry.seed, entry.copy, entry.key) * 0x1p24f, float(entry.draw)) << entry.seed << " " << entry.copy;
}

TEST(LensFlareLayoutTest, FalloffExponentAndDistortion)
{
    const struct
    {
        float falloff, exponent;
    } cases[] = {{-0.5f, 16}, {0, 16}, {0.5f, 4}, {1, 1}, {3, 1}};
    for (const auto& entry : cases)
        EXPECT_FLOAT_EQ(FalloffExponent(entry.falloff), entry.exponent) << entry.falloff;

    ProjectedFlare flare;
    flare.screen = {0.8f, 0.0f};
    LensFlareElement e;
    e.radialDistortion = true;
    e.distortionTargetSize = {3, 3};
    e.position = 1.0f; // displacement 0.8, half of it 0.4 through the rising curve
    std::vector<FlareInstance> out;
    BuildElementInstances(e, flare, 1.0f, 0.0f, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].size.x, 0.1f + 0.2f * 0.4f, 1e-6f);
    e.distortionRelativeToCenter = true; // the centre sits at the screen centre: no distortion
    out.clear();
    BuildElementInstances(e, flare, 1.0f, 0.0f, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].size.x, 0.1f, 1e-6f);
}

TEST(LensFlarePassTest, DrawRecordFlagsAndShapeValues)
{
    FlareInstance copy;
    copy.centre = {0.1f, 0.2f};
    copy.size = {0.3f, 0.4f};
    copy.rotation = 0.5f;
    copy.color = {1, 2, 3, 0.5f};
    const struct
    {
        LensFlareShape shape;
        LensFlareColorMode mode;
        LensFlareBlend blend;
        bool inverse;
        int32_t sides;
        float thickness;
        uint32_t flags;
        float parameter;
        bool ramp;
    } cases[] = {
        {LensFlareShape::Polygon, LensFlareColorMode::Constant, LensFlareBlend::Additive, false, 2, 0.5f, 2, 3, false},
        {LensFlareShape::Polygon, LensFlareColorMode::Radial, LensFlareBlend::Additive, true, 40, 0.5f, 2 | 256, 32, true},
        {LensFlareShape::Ring, LensFlareColorMode::Angular, LensFlareBlend::Premultiplied, false, 6, 0.0f, 3 | 512 | 1024, 0.01f, true},
        {LensFlareShape::Image, LensFlareColorMode::Constant, LensFlareBlend::Lerp, true, 6, 0.5f, 0 | 256, 6, false},
    };
    for (const auto& entry : cases)
    {
        LensFlareElement e;
        e.shape = entry.shape;
        e.colorMode = entry.mode;
        e.blend = entry.blend;
        e.inverse = entry.inverse;
        e.sideCount = entry.sides;
        e.ringThickness = entry.thickness;
        e.gradient = 4.0f;
        e.roundness = -1.0f;
        e.falloff = 0.0f;
        const FlareDrawRecord r = MakeFlareDrawRecord(e, copy, 3, 5);
        EXPECT_EQ(r.flags, entry.flags) << int(entry.shape);
        EXPECT_FLOAT_EQ(r.shapeParameter, entry.parameter);
        EXPECT_EQ(r.colorOffset, entry.ramp ? 5u : 0u);
        EXPECT_EQ(r.gradient, 1.0f);
        EXPECT_EQ(r.roundness, 0.0f);
        EXPECT_EQ(r.falloffExponent, 16.0f);
        EXPECT_EQ(r.flare, 3u);
    }
    const struct
    {
        LensFlareBlend blend;
        uint8_t code;
    } blends[] = {{LensFlareBlend::Additive, 2}, {LensFlareBlend::Premultiplied, 3}, {LensFlareBlend::Lerp, 1}};
    for (const auto& entry : blends)
        EXPECT_EQ(FlareBlendCode(entry.blend), entry.code);
}

// A world scene with flares on objects, a pass with a stand-in shader, and textures to point at.
class LensFlareSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LensFlare::ReleaseRegistry();
        ASSERT_TRUE(SceneSystem::Initialize());
        scene = SceneSystem::CreateScene("Flares");
        pass.shader = shader.GetHandle();
        pass.shaderLoadTried = true;
        texture.width = 64;
        texture.height = 32;
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        LensFlare::ReleaseRegistry();
    }
    LensFlare& AddFlare(uint64_t inScene, LensFlareAsset& asset, const Vec3& position)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Light", inScene, 0));
        object->SetLocalPosition(position);
        auto* flare = dynamic_cast<LensFlare*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<LensFlare>())));
        flare->flare = Handle<LensFlareAsset>(&asset);
        return *flare;
    }

    uint64_t scene = 0;
    ShaderAsset shader;
    TextureAsset texture;
    LensFlarePass pass;
};

TEST_F(LensFlareSceneTest, RunsOfOneMaterialAreOneBatch)
{
    LensFlareAsset shared, split;
    shared.elements.resize(1);
    shared.elements[0].shape = LensFlareShape::Image;
    shared.elements[0].texture = Handle<TextureAsset>(&texture);
    shared.elements[0].multiple = true;
    shared.elements[0].count = 3;
    split.elements = shared.elements;
    split.elements.resize(3);
    split.elements[1].blend = LensFlareBlend::Lerp;
    split.elements[2] = shared.elements[0];
    split.elements[2].colorMode = LensFlareColorMode::Radial;

    AddFlare(scene, shared, {0, 0, 10});
    AddFlare(scene, shared, {1, 0, 10});
    FlareFrame frame;
    pass.Gather(FlareTestView(), frame);
    EXPECT_EQ(frame.flares.size(), 2u);
    ASSERT_EQ(frame.draws.size(), 6u);
    ASSERT_EQ(frame.Batches().size(), 1u);
    EXPECT_EQ(frame.Batches()[0], (std::pair<uint32_t, uint32_t>{0, 6}));
    EXPECT_EQ(frame.draws[5].flare, 1u);

    AddFlare(scene, split, {0, 1, 10});
    FlareFrame three;
    pass.Gather(FlareTestView(), three);
    const auto batches = three.Batches();
    ASSERT_EQ(batches.size(), 3u); // two flares' image copies, the circles of another blend, the image again
    EXPECT_EQ(batches[0], (std::pair<uint32_t, uint32_t>{0, 9}));
    EXPECT_EQ(batches[1], (std::pair<uint32_t, uint32_t>{9, 1}));
    EXPECT_EQ(batches[2], (std::pair<uint32_t, uint32_t>{10, 3}));
    EXPECT_EQ(pass.Materials().Entries().size(), 2u);

    // The block: flare records, draw records, then the ramp; the radial copies point at it.
    ASSERT_EQ(three.colors.size(), 16u);
    std::vector<uint8_t> block(size_t(three.BlockBytes()));
    EXPECT_EQ(block.size(), 3u * 32 + 13u * 64 + 16u * 16);
    three.Pack(block.data());
    uint32_t offset = 0;
    std::memcpy(&offset, block.data() + 3 * 32 + 12 * 64 + 60, 4);
    EXPECT_EQ(offset, 3u * 32 + 13u * 64);
    std::memcpy(&offset, block.data() + 3 * 32 + 0 * 64 + 60, 4);
    EXPECT_EQ(offset, 0u);
    float ramp[4];
    std::memcpy(ramp, block.data() + 3 * 32 + 13 * 64 + 15 * 16, 16);
    EXPECT_EQ(ramp[3], 1.0f);
}

TEST_F(LensFlareSceneTest, SkippedFlaresElementsAndPurgedTextures)
{
    LensFlareAsset asset, none, empty;
    asset.elements.resize(2);
    asset.elements[0].shape = LensFlareShape::Image;
    asset.elements[1].shape = LensFlareShape::Ring;
    none.elements.resize(1);
    none.elements[0].tint.a = 0.0f; // projected, yet no copy
    AddFlare(scene, asset, {0, 0, 10}); // its image has no texture: skipped
    AddFlare(scene, none, {0, 0, 10});
    AddFlare(scene, empty, {0, 0, 10});
    AddFlare(SceneSystem::CreateIsolatedScene("Preview"), asset, {0, 0, 10});
    AddFlare(scene, asset, {0, 0, -10}); // behind the camera
    FlareFrame frame;
    pass.Gather(FlareTestView(), frame);
    EXPECT_EQ(frame.flares.size(), 2u);
    ASSERT_EQ(frame.draws.size(), 1u);
    EXPECT_EQ(frame.draws[0].flags & 255u, uint32_t(LensFlareShape::Ring));

    // A texture that goes away takes its cache entry with it; untextured entries stay.
    {
        TextureAsset gone;
        gone.width = gone.height = 8;
        asset.elements[0].texture = Handle<TextureAsset>(&gone);
        FlareFrame withTexture;
        pass.Gather(FlareTestView(), withTexture);
        EXPECT_EQ(pass.Materials().Entries().size(), 2u);
    }
    pass.Materials().Purge();
    ASSERT_EQ(pass.Materials().Entries().size(), 1u);
    EXPECT_EQ(pass.Materials().Entries()[0].key, 0u);
}

TEST_F(LensFlareSceneTest, SceneDepthOnlyForOccludingFlaresInWorldScenes)
{
    LensFlareAsset asset, empty;
    asset.elements.resize(1);
    EXPECT_EQ(pass.GetSceneInputs(), 0);
    LensFlare& isolated = AddFlare(SceneSystem::CreateIsolatedScene("Preview"), asset, {0, 0, 10});
    EXPECT_EQ(pass.GetSceneInputs(), 0);
    LensFlare& open = AddFlare(scene, asset, {0, 0, 10});
    open.occlusion = false;
    AddFlare(scene, empty, {0, 0, 10});
    EXPECT_EQ(pass.GetSceneInputs(), 0);
    open.occlusion = true;
    EXPECT_EQ(pass.GetSceneInputs(), SceneInputDepth);
    EXPECT_TRUE(isolated.occlusion);
}

TEST(LensFlarePassShaderTest, MissingShaderWarnsOncePerPassAndCookNamesIt)
{
    Log::Initialize(LogConfig{false, false, "", false});
    LensFlare::ReleaseRegistry();
    LensFlarePass first;
    first.virtualPath = "project://Assets/Flares.qfpass";
    EXPECT_EQ(first.point, PassPoint::Post);
    EXPECT_EQ(first.position, FrameStagePosition::Normal);
    PassContext context;
    context.width = 64;
    context.height = 64;
    first.Record(context);
    EXPECT_FALSE(first.shaderLoadTried); // nothing registered: no load

    LensFlare flare;
    flare.OnEnable();
    first.shaderLoadTried = true; // as after a lookup that found nothing
    LensFlarePass second;
    second.virtualPath = first.virtualPath;
    second.shaderLoadTried = true;
    Testing::ScopedLogCapture capture;
    for (int frame = 0; frame < 3; ++frame)
        first.Record(context);
    second.Record(context);
    second.Record(context);
    EXPECT_EQ(FlareWarnings(capture), (std::vector<std::string>(2, "'Flares' can't resolve engine://Shaders/LensFlare.glsl (row draws nothing)")));
    flare.OnDisable();

    std::vector<uint8_t> record, payload;
    CookedStringTable strings;
    std::vector<Guid> references;
    CookedWriter recordWriter(record, strings, &references);
    CookedWriter payloadWriter(payload, strings, &references);
    ASSERT_TRUE(first.Cook(recordWriter, payloadWriter));
    EXPECT_NE(std::find(references.begin(), references.end(), Guid::Parse(LensFlareShaderGuid)), references.end());
    LensFlare::ReleaseRegistry();
}
} // namespace Quillfern

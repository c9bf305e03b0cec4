// Cascade splits and fitting, the atlas allocator, request ranking, tile sizes, shadow view matrices and
// the transforms and culling planes built from them.
#include "RenderState.h"
#include "ShadowMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace Quillfern
{
namespace
{
Vec4 ShadowTestClip(const Mat4& m, const Vec3& p)
{
    const Vec3 xyz = m.TransformPoint(p);
    const float w = m.m[3] * p.x + m.m[7] * p.y + m.m[11] * p.z + m.m[15];
    return {xyz.x / w, xyz.y / w, xyz.z / w, w};
}

bool ShadowTestInside(const ShadowCullView& cull, const Vec3& p)
{
    for (uint32_t i = 0; i < cull.planeCount; ++i)
        if (cull.planes[i].x * p.x + cull.planes[i].y * p.y + cull.planes[i].z * p.z + cull.planes[i].w < 0.0f)
            return false;
    return true;
}
} // namespace

TEST(ShadowMath, CascadeSplitsFollowTheirRules)
{
    struct Case
    {
        float nearPlane, farPlane;
        uint32_t count;
        float first;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {0.1f, 100.0f, 4, 10.0f, {0.1f, 10.0f, 21.5443f, 46.4159f, 100.0f}},
        {0.1f, 100.0f, 1, 10.0f, {0.1f, 100.0f}},
        {0.1f, 100.0f, 0, 10.0f, {0.1f, 100.0f}},                 // count clamped up to 1
        {0.1f, 100.0f, 9, 10.0f, {0.1f, 10.0f, 21.5443f, 46.4159f, 100.0f}}, // and down to 4
        {0.0f, 50.0f, 2, 5.0f, {0.001f, 5.0f, 50.0f}},            // near at least 0.001
        {0.5f, 0.2f, 1, 1.0f, {0.5f, 0.5005f}},                   // far at least 1.001 x near
        {1.0f, 100.0f, 2, 0.5f, {1.0f, 1.00462f, 100.0f}},        // first below near: clamped, then pushed apart
    };
    for (const Case& c : cases)
    {
        const CascadeSplits splits = ComputeCascadeSplits(c.nearPlane, c.farPlane, c.count, c.first);
        ASSERT_EQ(splits.count + 1, c.expected.size()) << c.count;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(splits.distances[i], c.expected[i], c.expected[i] * 1e-4f) << c.count << " split " << i;
    }

    // A first distance beyond the far plane collapses the later splits onto it; the push keeps every
    // neighbouring pair at least the minimum ratio apart.
    const CascadeSplits squeezed = ComputeCascadeSplits(0.1f, 20.0f, 4, 50.0f);
    const float ratio = std::pow(20.0f / 0.1f, 0.001f);
    for (uint32_t i = 1; i <= squeezed.count; ++i)
        EXPECT_GE(squeezed.distances[i], squeezed.distances[i - 1] * ratio * 0.99999f) << i;
}

TEST(ShadowMath, VisibleDepthRescalesTheRangeAndNearPlaneComesFromTheProjection)
{
    float range = 100.0f, first = 10.0f;
    ApplyVisibleDepth(30.0f, range, first);
    EXPECT_FLOAT_EQ(range, 30.0f);
    EXPECT_FLOAT_EQ(first, 3.0f);
    for (float ignored : {0.0f, 100.0f, 150.0f, -1.0f})
    {
        float r = 100.0f, f = 10.0f;
        ApplyVisibleDepth(ignored, r, f);
        EXPECT_EQ(r, 100.0f) << ignored;
        EXPECT_EQ(f, 10.0f) << ignored;
    }

    EXPECT_NEAR(ProjectionNearPlane(RenderSystem::PerspectiveReversed(60.0f, 1.5f, 0.3f, 500.0f)), 0.3f, 1e-4f);
    EXPECT_EQ(ProjectionNearPlane(Mat4::Identity()), 0.1f); // orthographic: no w from z
}

TEST(ShadowMath, DistanceHysteresisGrowsAtOnceAndShrinksAfterThirtyFrames)
{
    ShadowDistanceHysteresis state;
    ShadowDistanceHysteresis::Update(state, 40.0f);
    const float grown = state.distance;
    EXPECT_GE(grown, 44.0f);                                                         // 1.1 x the depth
    EXPECT_FLOAT_EQ(std::log2(grown) * 4.0f, std::round(std::log2(grown) * 4.0f)); // on a quarter octave
    for (int frame = 0; frame < 29; ++frame)
        ShadowDistanceHysteresis::Update(state, 10.0f);
    EXPECT_EQ(state.distance, grown);
    ShadowDistanceHysteresis::Update(state, 10.0f);
    EXPECT_LT(state.distance, 12.5f);
    ShadowDistanceHysteresis::Update(state, std::numeric_limits<float>::quiet_NaN());
    EXPECT_LT(state.distance, 12.5f);
}

TEST(ShadowMath, CascadeTilesAndBlendRanges)
{
    EXPECT_EQ(CascadeTileRect(0, 2048, 1), (ShadowTileRect{0, 0, 2048, 2048}));
    const ShadowTileRect quarters[4] = {{0, 0, 1024, 1024}, {1024, 0, 1024, 1024}, {0, 1024, 1024, 1024}, {1024, 1024, 1024, 1024}};
    for (uint32_t count = 2; count <= 4; ++count)
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(CascadeTileRect(i, 2048, count), quarters[i]) << count << " " << i;
    EXPECT_EQ(CascadeGridDimension(1), 1u);
    EXPECT_EQ(CascadeGridDimension(3), 2u);

    const CascadeSplits splits = ComputeCascadeSplits(0.1f, 100.0f, 3, 10.0f);
    const auto first = CascadeBlendRange(splits, 0);
    EXPECT_TRUE(std::isinf(first[0]) && first[0] < 0.0f);
    EXPECT_FLOAT_EQ(first[1], splits.distances[1]);
    const auto second = CascadeBlendRange(splits, 1);
    EXPECT_FLOAT_EQ(second[0], splits.distances[1] * 0.9f); // the one before counts as 0
    EXPECT_FLOAT_EQ(second[1], splits.distances[2]);
    const auto third = CascadeBlendRange(splits, 2);
    EXPECT_FLOAT_EQ(third[0], splits.distances[2] - 0.1f * (splits.distances[2] - splits.distances[1]));
}

TEST(ShadowMath, AtlasHandsOutSmallestFittingSquares)
{
    ShadowAtlas atlas;
    atlas.Reset(1000); // rounds up to 1024
    EXPECT_EQ(atlas.Size(), 1024u);
    EXPECT_EQ(atlas.Allocate(512), (ShadowTileRect{0, 0, 512, 512}));
    EXPECT_EQ(atlas.Allocate(200), (ShadowTileRect{512, 0, 256, 256})); // rounded up, split from the next quarter
    EXPECT_EQ(atlas.Allocate(256), (ShadowTileRect{768, 0, 256, 256}));
    EXPECT_EQ(atlas.Allocate(2048).width, 0u);
    EXPECT_EQ(atlas.Allocate(0).width, 0u);

    // A point light's six faces: with room for only four, the fifth and sixth fail.
    atlas.Reset(1024);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(atlas.Allocate(512).width, 512u);
    int placed = 0;
    for (int face = 0; face < 6; ++face)
        placed += atlas.Allocate(256).width != 0 ? 1 : 0;
    EXPECT_EQ(placed, 4);

    atlas.Reset(0);
    EXPECT_EQ(atlas.Allocate(1).width, 0u);
}

TEST(ShadowMath, TileSizesAndMargins)
{
    struct TileCase
    {
        float importance;
        uint32_t atlas, faces, expected;
    };
    const TileCase tiles[] = {
        {1.0f, 4096, 1, 1024}, // capped at 1024
        {0.3f, 4096, 1, 256},  // 255 < 307.2, 511 is not
        {0.0f, 4096, 1, 256},  // never below min(c, 256)
        {1.0f, 2048, 6, 512},  // six faces of 1024 don't fit into half of 2048^2
        {1.0f, 256, 6, 64},    // c = 64 and the lower clamp follows it
        {2.0f, 2048, 1, 1024}, // importance clamped to 1
        {std::nanf(""), 2048, 1, 256},
    };
    for (const TileCase& c : tiles)
        EXPECT_EQ(ShadowTileSizeFor(c.importance, c.atlas, c.faces), c.expected) << c.importance << " " << c.atlas << " " << c.faces;

    EXPECT_EQ(MaxShadowTileSize(2048, 0, 512), 0u);
    EXPECT_EQ(MaxShadowTileSize(2048, 4, 0), 0u);
    EXPECT_EQ(MaxShadowTileSize(2048, 4, 700), 512u);   // largest power of two at or below
    EXPECT_EQ(MaxShadowTileSize(1024, 16, 4096), 128u); // 16 x 128^2 fits half of 1024^2
    EXPECT_EQ(MaxShadowTileSize(256, 16, 64), 32u);

    EXPECT_NEAR(ShadowFilterMargin(3.0f, 0.0f), 3.0f * 1.4142135f + 1.0f, 1e-5f);
    EXPECT_NEAR(ShadowFilterMargin(0.0f, -2.0f), 2.0f * 1.4142135f + 3.0f, 1e-5f);

    EXPECT_FLOAT_EQ(QuantizeShadowRange(3.0f, 0.0f), std::exp2(std::ceil(4.0f * std::log2(3.0f)) / 4.0f));
    const float c = QuantizeShadowRange(3.0f, 0.0f);
    EXPECT_EQ(QuantizeShadowRange(3.0f, c * 1.2f), c * 1.2f); // previous kept inside [c, 1.3 c)
    EXPECT_EQ(QuantizeShadowRange(3.0f, c * 1.3f), c);
    EXPECT_EQ(QuantizeShadowRange(0.0f, 0.0f), std::exp2(std::ceil(4.0f * std::log2(0.001f)) / 4.0f));
}

TEST(ShadowMath, ImportanceAndRequestRanking)
{
    const Mat4 projection = RenderSystem::PerspectiveReversed(90.0f, 1.0f, 0.1f, 100.0f); // |P5| = 1
    EXPECT_EQ(ComputeShadowImportance(projection, {0, 0, 0}, {0, 0, 5}, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(ComputeShadowImportance(projection, {0, 0, 0}, {0, 0, 5}, 10.0f), 1.0f);  // camera inside the range
    EXPECT_FLOAT_EQ(ComputeShadowImportance(projection, {0, 0, 0}, {0, 0, 40}, 10.0f), 0.25f);
    EXPECT_FLOAT_EQ(ShadowRequestPriority(0.5f, {2.0f, 1.0f, -3.0f, 1.0f}), 1.0f);
    EXPECT_EQ(ShadowRequestPriority(0.5f, {-1.0f, -1.0f, -1.0f, 1.0f}), 0.0f);

    auto request = [](uint64_t key, float priority, uint32_t tile, uint8_t type) {
        ShadowRequest r;
        r.lightKey = key;
        r.priority = priority;
        r.tileSize = tile;
        r.lightType = type;
        return r;
    };
    // The history boost of 1.25 lifts light 2 over light 1.
    std::vector<ShadowRequest> requests = {request(1, 1.0f, 512, 2), request(2, 0.9f, 512, 2), request(3, 0.1f, 512, 2)};
    const uint64_t previous[] = {2, 9};
    ShadowRequestList::MatchPrevious(requests, previous);
    EXPECT_FLOAT_EQ(requests[1].priority, 1.125f);
    EXPECT_EQ(requests[0].priority, 1.0f);
    EXPECT_EQ(ShadowRequestList::Fit(requests, 4096, 64, 0), 3u);
    EXPECT_EQ(requests[0].lightKey, 2u);
    EXPECT_EQ(requests[1].lightKey, 1u);

    // Slots: a point light takes six, so with five free slots it gets none and a spot after it still fits.
    std::vector<ShadowRequest> slots = {request(1, 2.0f, 256, 1), request(2, 1.0f, 256, 2)};
    EXPECT_EQ(ShadowRequestList::Fit(slots, 2048, 5, 0), 1u);
    EXPECT_EQ(slots[0].tileSize, 0u);
    EXPECT_EQ(slots[1].tileSize, 256u);

    // Area: tiles halve from the largest down to 256 until they fit; what still doesn't fit gets none.
    std::vector<ShadowRequest> area = {request(1, 3.0f, 1024, 2), request(2, 2.0f, 1024, 2), request(3, 1.0f, 512, 2)};
    EXPECT_EQ(ShadowRequestList::Fit(area, 1024, 64, 0), 3u);
    for (const ShadowRequest& r : area)
        EXPECT_EQ(r.tileSize, 512u) << r.lightKey;
    // The spot goes first; the point light's six faces then miss the room left by one texel.
    std::vector<ShadowRequest> full = {request(1, 2.0f, 256, 1), request(2, 3.0f, 256, 2)};
    EXPECT_EQ(ShadowRequestList::Fit(full, 1024, 64, 1024 * 1024 - 7 * 256 * 256 + 1), 1u);
    EXPECT_EQ(full[0].lightKey, 2u);
    EXPECT_EQ(full[0].tileSize, 256u);
    EXPECT_EQ(full[1].tileSize, 0u);
}

TEST(ShadowMath, RequestsComeFromShadowCastingLocalLights)
{
    using RenderSystem::LightRecord;
    auto light = [](uint8_t type, uint8_t casts, uint64_t key, Vec3 position, float range) {
        LightRecord l;
        l.type = type;
        l.castShadows = casts;
        l.key = key;
        l.position = position;
        l.range = range;
        l.color[0] = 2.0f;
        l.shadowLayerMask = 0x5;
        return l;
    };
    const LightRecord lights[] = {light(0, 0, 1, {}, 0.0f), light(0, 1, 2, {}, 0.0f), light(1, 1, 3, {0, 0, 5}, 10.0f),
                                  light(2, 0, 4, {0, 0, 5}, 10.0f), light(2, 1, 5, {0, 0, 40}, 10.0f)};
    EXPECT_EQ(FindMainShadowLight(lights, 2), 1);
    EXPECT_EQ(FindMainShadowLight(std::span(lights, 1), 1), -1);
    EXPECT_EQ(FindMainShadowLight(lights, 0), -1);

    const Mat4 projection = RenderSystem::PerspectiveReversed(90.0f, 1.0f, 0.1f, 100.0f);
    std::vector<ShadowRequest> requests;
    BuildShadowRequests(lights, 2, projection, {0, 0, 0}, 2048, requests);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].lightKey, 3u);
    EXPECT_EQ(requests[0].Faces(), 6u);
    EXPECT_FLOAT_EQ(requests[0].priority, 2.0f);
    EXPECT_EQ(requests[0].tileSize, ShadowTileSizeFor(1.0f, 2048, 6));
    EXPECT_EQ(requests[0].casterLayerMask, 0x5u);
    EXPECT_EQ(requests[1].lightKey, 5u);
    EXPECT_FLOAT_EQ(requests[1].priority, 0.5f); // a quarter as important, twice as bright

    // Ranges and colours that are not numbers or not finite: no shadow frustum can be built around an
    // unbounded light, and a priority that is not a number would break the ranking's order.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    LightRecord odd[] = {light(1, 1, 10, {0, 0, 5}, nan), light(1, 1, 11, {0, 0, 5}, inf), light(2, 1, 12, {0, 0, 5}, 1e30f),
                         light(1, 1, 13, {0, 0, 5}, 10.0f)};
    odd[3].color[0] = nan;
    BuildShadowRequests(odd, 0, projection, {0, 0, 0}, 2048, requests);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].lightKey, 12u);
    EXPECT_EQ(requests[1].lightKey, 13u);
    EXPECT_EQ(requests[1].priority, 0.0f);
    for (const ShadowRequest& request : requests)
    {
        EXPECT_TRUE(std::isfinite(request.priority));
        const ShadowView face = request.lightType == 1 ? BuildPointShadowFaceView(request.position, 0, request.range, request.tileSize, 5.0f, 0.1f)
                                                       : BuildSpotShadowView(request.position, {0, 0, 1}, 60.0f, request.range, request.tileSize, 0.1f);
        for (float v : face.viewProjection.m)
            EXPECT_TRUE(std::isfinite(v)) << request.lightKey;
    }

    // History: found by view key, added when missing, dropped once a frame has passed without it.
    std::vector<ShadowRequestHistory> history;
    FindShadowHistory(history, 7, 10).keys = {3};
    EXPECT_EQ(FindShadowHistory(history, 7, 11).keys, (std::vector<uint64_t>{3}));
    FindShadowHistory(history, 8, 12);
    DropStaleShadowHistory(history, 11);
    EXPECT_EQ(history.size(), 2u);
    DropStaleShadowHistory(history, 12);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].viewKey, 8u);
}

TEST(ShadowMath, TilePlanPlacesEveryFaceOrNoneAndObjectsByTileSize)
{
    auto request = [](uint64_t key, uint32_t tile, uint8_t type) {
        ShadowRequest r;
        r.lightKey = key;
        r.tileSize = tile;
        r.lightType = type;
        return r;
    };
    // Two spots of 512, then a point light of 256 whose fifth face has no room, then one without a tile.
    const ShadowRequest requests[] = {request(30, 512, 2), request(10, 512, 2), request(20, 256, 1), request(40, 0, 2)};
    const ShadowTilePlan plain = PlanShadowTiles(requests, 1024, 0, 0, 2);
    EXPECT_EQ(plain.shadowMaps, 4u);
    EXPECT_EQ(plain.requestsWithoutTile, 1u); // the tileless one
    ASSERT_EQ(plain.views.size(), 2u + 6u);                                                     // six faces fit here
    EXPECT_EQ(plain.grantedKeys, (std::vector<uint64_t>{10, 20, 30}));

    // Two object shadows of 512 go in before the first smaller request and leave the point light no room.
    const ShadowTilePlan withObjects = PlanShadowTiles(requests, 1024, 512, 2, 2);
    EXPECT_EQ(withObjects.shadowMaps, 4u);
    EXPECT_EQ(withObjects.requestsWithoutTile, 2u);
    EXPECT_EQ(withObjects.firstObjectView, 4u); // after two cascades and two spots
    EXPECT_EQ(withObjects.objectCount, 2u);
    ASSERT_EQ(withObjects.views.size(), 4u);
    EXPECT_EQ(withObjects.views[0].request, 0u);
    EXPECT_EQ(withObjects.views[2].request, ShadowTilePlan::ObjectEntry);
    EXPECT_EQ(withObjects.views[3].face, 1u);
    EXPECT_EQ(withObjects.grantedKeys, (std::vector<uint64_t>{10, 30}));

    // Object shadows stop at the first tile that doesn't fit and come after requests of their size or more.
    const ShadowRequest big[] = {request(1, 512, 2)};
    const ShadowTilePlan objects = PlanShadowTiles(big, 1024, 512, 5, 0);
    EXPECT_EQ(objects.firstObjectView, 1u);
    EXPECT_EQ(objects.objectCount, 3u);
}

TEST(ShadowMath, CascadesCoverTheirSlicesAndSnapToTexels)
{
    const Mat4 projection = RenderSystem::PerspectiveReversed(60.0f, 16.0f / 9.0f, 0.1f, 100.0f);
    const Vec3 light = Vec3{0.3f, -1.0f, 0.4f}.Normalized();
    const CascadeSplits splits = ComputeCascadeSplits(0.1f, 60.0f, 4, 6.0f);
    ShadowView cascades[4];
    Mat4 view = Mat4::Translation({-3.0f, -2.0f, 5.0f});
    ASSERT_EQ(FitShadowCascades(view, projection, light, splits, 1024, 200.0f, cascades), 4u);
    Mat4 inverseView;
    Mat4::Inverse(view, inverseView);
    const float tanY = 1.0f / projection.m[5], tanX = 1.0f / projection.m[0];
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(cascades[i].farDistance, splits.distances[i + 1]);
        for (float z : {splits.distances[i], splits.distances[i + 1]})
            for (float sy : {-1.0f, 1.0f})
                for (float sx : {-1.0f, 1.0f})
                {
                    const Vec3 world = inverseView.TransformPoint({sx * z * tanX, sy * z * tanY, z});
                    const Vec4 clip = ShadowTestClip(cascades[i].viewProjection, world);
                    EXPECT_LE(std::abs(clip.x), 1.0f) << i;
                    EXPECT_LE(std::abs(clip.y), 1.0f) << i;
                    EXPECT_TRUE(clip.z >= 0.0f && clip.z <= 1.0f) << i;
                }
        // A caster 150 units toward the light from the slice's centre still lands in the depth range.
        const Vec3 centre = inverseView.TransformPoint({0, 0, 0.5f * (splits.distances[i] + splits.distances[i + 1])});
        const Vec4 caster = ShadowTestClip(cascades[i].viewProjection, centre - light * 150.0f);
        EXPECT_TRUE(caster.z > 0.0f && caster.z <= 1.0f) << i;
    }

    // Moving the camera sideways keeps a fixed world point on the same texel fraction.
    ShadowView moved[4];
    FitShadowCascades(Mat4::Translation({-3.37f, -2.0f, 5.11f}), projection, light, splits, 1024, 200.0f, moved);
    const Vec3 point{1.0f, 0.5f, 7.0f};
    for (uint32_t i = 0; i < 2; ++i)
    {
        ASSERT_FLOAT_EQ(moved[i].texelWorldSize, cascades[i].texelWorldSize);
        const Vec4 a = ShadowTestClip(cascades[i].viewProjection, point), b = ShadowTestClip(moved[i].viewProjection, point);
        const float ax = (a.x * 0.5f + 0.5f) * 1024.0f, bx = (b.x * 0.5f + 0.5f) * 1024.0f;
        EXPECT_NEAR(ax - std::floor(ax), bx - std::floor(bx), 0.02f) << i;
    }

    EXPECT_EQ(FitShadowCascades(view, projection, light, splits, 0, 200.0f, cascades), 0u);
    EXPECT_EQ(FitShadowCascades(view, projection, {0, 0, 0}, splits, 1024, 200.0f, cascades), 0u);
    EXPECT_EQ(FitShadowCascades(view, projection, light, splits, 1024, 200.0f, std::span<ShadowView>(cascades, 2)), 2u);
}

TEST(ShadowMath, CullPlanesKeepCastersThatShadeTheSlice)
{
    const Mat4 projection = RenderSystem::PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
    const Mat4 view = Mat4::Identity(); // camera at the origin looking along +z
    const Vec3 light{0.0f, -1.0f, 0.0f}; // straight down
    const CascadeSplits splits = ComputeCascadeSplits(0.1f, 20.0f, 1, 20.0f);
    ShadowView cascade;
    ASSERT_EQ(FitShadowCascades(view, projection, light, splits, 512, 200.0f, {&cascade, 1}), 1u);
    const ShadowCullView cull = FitCascadeMatrices(cascade, view, projection, CascadeBlendRange(splits, 0),
                                                   {-light.x, -light.y, -light.z, 0.0f}, 0.1f);
    ASSERT_GT(cull.planeCount, 6u);
    EXPECT_TRUE(ShadowTestInside(cull, {0.0f, 0.0f, 10.0f}));   // inside the slice
    EXPECT_TRUE(ShadowTestInside(cull, {0.0f, 50.0f, 10.0f}));  // far above it: its shadow falls into it
    EXPECT_FALSE(ShadowTestInside(cull, {0.0f, -30.0f, 10.0f})); // below it: shadows fall away
    EXPECT_FALSE(ShadowTestInside(cull, {0.0f, 0.0f, -5.0f}));   // behind the camera

    // A point light above the slice: a caster between it and the slice is kept, one beyond the slice isn't.
    const ShadowView spot = BuildSpotShadowView({0, 10, 10}, {0, -1, 0}, 160.0f, 30.0f, 256, 0.1f);
    const ShadowCullView local = FitCascadeMatrices(spot, view, projection, {0.0f, 20.0f}, {0, 10, 10, 1}, 0.05f);
    EXPECT_TRUE(ShadowTestInside(local, {0.0f, 5.0f, 10.0f}));
    EXPECT_FALSE(ShadowTestInside(local, {0.0f, 5.0f, 25.0f}));
}

TEST(ShadowMath, ViewsAndTileTransforms)
{
    // Face order +X, -X, +Y, -Y, +Z, -Z: the face's axis lands mid-tile and its top-edge direction up.
    const Vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const Vec3 tops[6] = {{1, 1, 0}, {-1, 1, 0}, {0, 1, -1}, {0, -1, 1}, {0, 1, 1}, {0, 1, -1}};
    const Vec3 eye{2.0f, 3.0f, -1.0f};
    for (uint32_t face = 0; face < 6; ++face)
    {
        const ShadowView v = BuildPointShadowFaceView(eye, face, 10.0f, 256, 3.0f, 0.1f);
        const Vec4 centre = ShadowTestClip(v.viewProjection, eye + axes[face] * 5.0f);
        EXPECT_NEAR(centre.x, 0.0f, 1e-5f) << face;
        EXPECT_NEAR(centre.y, 0.0f, 1e-5f) << face;
        EXPECT_TRUE(centre.z > 0.0f && centre.z < 1.0f) << face;
        const Vec4 top = ShadowTestClip(v.viewProjection, eye + tops[face] * 5.0f);
        EXPECT_NEAR(top.x, 0.0f, 1e-5f) << face;
        EXPECT_GT(top.y, 0.9f) << face;  // near the top, widened by the filter border
        EXPECT_LT(top.y, 1.0f) << face;
        EXPECT_GT(v.texelWorldSize, 2.0f / 256.0f) << face;
    }
    // Reversed depth: near the light is 1, the range end 0.
    const ShadowView spot = BuildSpotShadowView({0, 0, 0}, {0, 0, 1}, 60.0f, 20.0f, 512, 0.5f);
    EXPECT_NEAR(ShadowTestClip(spot.viewProjection, {0, 0, 0.5f}).z, 1.0f, 1e-5f);
    EXPECT_NEAR(ShadowTestClip(spot.viewProjection, {0, 0, 20.0f}).z, 0.0f, 1e-5f);

    // Object shadow: the sphere and its filter margin fit; the tile transform lands on the tile's texels.
    const ShadowView object = BuildDirectionalShadowView({0, -1, 0}, {4, 1, 4}, 2.0f, 5.0f, 30.0f, 256);
    const ShadowTileRect tile{256, 512, 256, 256};
    const Mat4 toAtlas = ShadowTileTransform(object, tile, 1024);
    for (const Vec3& p : {Vec3{6, 1, 4}, Vec3{2, 1, 4}, Vec3{4, 1, 6}, Vec3{4, 1, 2}, Vec3{4, 20, 4}})
    {
        const Vec3 uvz = toAtlas.TransformPoint(p);
        EXPECT_TRUE(uvz.x > 0.25f + 3.0f / 1024.0f && uvz.x < 0.5f - 3.0f / 1024.0f) << uvz.x;
        EXPECT_TRUE(uvz.y > 0.5f + 3.0f / 1024.0f && uvz.y < 0.75f - 3.0f / 1024.0f) << uvz.y;
        EXPECT_TRUE(uvz.z >= 0.0f && uvz.z <= 1.0f) << uvz.z;
    }
    // Clip y up is the tile's top row: v grows downward.
    const Vec3 upper = ShadowTileTransform(spot, {0, 0, 512, 512}, 1024).TransformPoint({0, 1, 5});
    const Vec3 lower = ShadowTileTransform(spot, {0, 0, 512, 512}, 1024).TransformPoint({0, -1, 5});
    EXPECT_LT(upper.y / 5.0f, lower.y / 5.0f);

    const Vec4 clamp = ShadowClampRect({1024, 0, 1024, 1024}, 2048);
    EXPECT_FLOAT_EQ(clamp.x, 0.5f + 0.5f / 2048.0f);
    EXPECT_FLOAT_EQ(clamp.y, 0.5f / 2048.0f);
    EXPECT_FLOAT_EQ(clamp.z, 1.0f - 0.5f / 2048.0f);
    EXPECT_FLOAT_EQ(clamp.w, 0.5f - 0.5f / 2048.0f);
}

TEST(ShadowMath, ShadowTableRecords)
{
    const ShadowView object = BuildDirectionalShadowView({0, -1, 0}, {0, 0, 0}, 2.0f, 3.0f, 10.0f, 128);
    const ShadowTileRect tile{128, 256, 128, 128};
    const ShadowViewData record = PackShadowViewData(object, tile, 512, 0.0f, 0.05f, 1.0f, 0.2f);
    const Mat4 expected = ShadowTileTransform(object, tile, 512);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(record.worldToAtlas[i], expected.m[i]) << i;
    const float e = 0.5f / 512.0f;
    EXPECT_FLOAT_EQ(record.clampRect[0], 0.25f + e);
    EXPECT_FLOAT_EQ(record.clampRect[1], 0.5f + e);
    EXPECT_FLOAT_EQ(record.clampRect[2], 0.5f - e);
    EXPECT_FLOAT_EQ(record.clampRect[3], 0.75f - e);
    EXPECT_EQ(record.cascadeFar, 0.0f);
    EXPECT_EQ(record.texelWorldSize, object.texelWorldSize);
    EXPECT_EQ(record.bias, 0.05f);
    EXPECT_FLOAT_EQ(record.normalBias, 0.2f / object.texelWorldSize + 1.0f);
    // A negative or non-finite offset reads as none.
    EXPECT_EQ(PackShadowViewData(object, tile, 512, 0.0f, 0.05f, 1.0f, -3.0f).normalBias, 1.0f);
    EXPECT_EQ(PackShadowViewData(object, tile, 512, 0.0f, 0.05f, 1.0f, std::nanf("")).normalBias, 1.0f);
}

TEST(ShadowMath, CasterBiasAndObjectShadowOrder)
{
    const ShadowCasterBias none = CasterDepthBias(0.5f, 1.0f, 0.0f, 0.0f);
    EXPECT_FALSE(none.enabled);
    const ShadowCasterBias pair = CasterDepthBias(0.5f, 1.0f, 2.0f, 1.5f);
    EXPECT_TRUE(pair.enabled);
    EXPECT_FLOAT_EQ(pair.constant, -1.5f);
    EXPECT_FLOAT_EQ(pair.slope, -0.5f);
    EXPECT_TRUE(CasterDepthBias(0.0f, 0.0f, 0.0f, 0.25f).enabled); // either half turns it on
    const ShadowCasterBias notANumber = CasterDepthBias(0.5f, 1.0f, std::nanf(""), 0.25f); // a NaN half counts as none
    EXPECT_TRUE(notANumber.enabled);
    EXPECT_FLOAT_EQ(notANumber.constant, 0.5f);
    EXPECT_FLOAT_EQ(notANumber.slope, 0.75f);
    EXPECT_FALSE(CasterDepthBias(0.5f, 1.0f, std::nanf(""), std::nanf("")).enabled);

    // Moment depth samples: 4, else 2, else plain depth (1).
    const uint32_t supported[][2] = {{1 | 2 | 4 | 8, 4}, {1 | 2, 2}, {1 | 8, 1}, {0, 1}};
    for (const auto& row : supported)
        EXPECT_EQ(MomentSampleCount(row[0]), row[1]) << row[0];

    auto candidate = [](uint64_t handle, int32_t priority, float distance) {
        ObjectShadowCandidate c;
        c.handle = handle;
        c.priority = priority;
        c.distanceSquared = distance;
        return c;
    };
    std::vector<ObjectShadowCandidate> list = {candidate(9, 0, 4.0f), candidate(7, 0, 4.0f), candidate(3, 1, 100.0f),
                                               candidate(5, 0, 1.0f)};
    SortObjectShadowCandidates(list);
    const uint64_t order[] = {3, 5, 7, 9};
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].handle, order[i]) << i;
}

} // namespace Quillfern

namespace Quillfern
{
namespace
{
ViewCascadeInput ShadowTestCascadeInput()
{
    ViewCascadeInput input;
    input.view = Mat4::Identity();
    input.projection = RenderSystem::PerspectiveReversed(60.0f, 1.0f, 0.1f, 500.0f);
    input.shadowDistance = 100.0f;
    input.firstCascadeDistance = 10.0f;
    input.cascadeCount = 4;
    input.atlasSize = 2048;
    input.pcfTaps = 5.0f;
    input.lightDirection = Vec3{0.3f, -1.0f, 0.4f}.Normalized();
    input.shadowLayerMask = 0x0Fu;
    input.cullingMask = 0x05u;
    return input;
}
} // namespace

TEST(ShadowMath, ViewCascadesFollowTheFitPairAndVisibleDepth)
{
    struct Case
    {
        const char* name;
        uint8_t fit;
        float measured;
        bool fitPair;
        bool isolated;
        float first, last;      // split distances 1 and n
        float rangeEnd;
        uint32_t objectMask;
    };
    const Case cases[] = {
        {"fixed", 0, 30.0f, false, false, 10.0f, 100.0f, 100.0f, 0x05u},
        {"visible depth", 1, 30.0f, false, false, 3.0f, 30.0f, 30.0f, 0x05u},
        {"visible depth beyond the range", 1, 150.0f, false, false, 10.0f, 100.0f, 100.0f, 0x05u},
        {"visible depth never measured", 1, 0.0f, false, false, 10.0f, 100.0f, 100.0f, 0x05u},
        {"own fit pair ignores the camera's depth", 1, 30.0f, true, false, 10.0f, 100.0f, 100.0f, 0x05u},
        {"isolated", 1, 30.0f, false, true, 3.0f, 30.0f, 0.0f, 0u},
    };
    for (const Case& c : cases)
    {
        ViewCascadeInput input = ShadowTestCascadeInput();
        input.cascadeFit = c.fit;
        input.measuredDepth = c.measured;
        input.isolated = c.isolated;
        input.hasFitPair = c.fitPair;
        input.fitView = Mat4::Identity();
        input.fitProjection = RenderSystem::PerspectiveReversed(40.0f, 1.0f, 0.5f, 300.0f);
        const ViewCascades cascades = FitViewCascades(input);
        ASSERT_EQ(cascades.count, 4u) << c.name;
        EXPECT_NEAR(cascades.splits.distances[0], c.fitPair ? 0.5f : 0.1f, 1e-4f) << c.name;
        EXPECT_NEAR(cascades.splits.distances[1], c.first, 1e-3f) << c.name;
        EXPECT_NEAR(cascades.splits.distances[4], c.last, 1e-3f) << c.name;
        EXPECT_NEAR(cascades.objectRangeEnd, c.rangeEnd, 1e-3f) << c.name;
        EXPECT_EQ(cascades.objectCasterMask, c.objectMask) << c.name;
        for (uint32_t i = 0; i < cascades.count; ++i)
        {
            EXPECT_EQ(cascades.culls[i].casterLayerMask, 0x0Fu) << c.name;
            EXPECT_FLOAT_EQ(cascades.views[i].farDistance, cascades.splits.distances[i + 1]) << c.name;
        }
    }

    ViewCascadeInput off = ShadowTestCascadeInput();
    off.shadowDistance = 0.0f;
    EXPECT_EQ(FitViewCascades(off).count, 0u);
    EXPECT_EQ(FitViewCascades(off).objectRangeEnd, 0.0f);
    ViewCascadeInput noAtlas = ShadowTestCascadeInput();
    noAtlas.atlasSize = 0;
    EXPECT_EQ(FitViewCascades(noAtlas).count, 0u);
}

TEST(ShadowMath, CascadeTableSendsEachSliceIntoItsOwnTile)
{
    const ViewCascadeInput input = ShadowTestCascadeInput();
    const ViewCascades cascades = FitViewCascades(input);
    ASSERT_EQ(cascades.count, 4u);
    ShadowViewData table[4]{};
    PackCascadeTable(cascades, input.atlasSize, 0.02f, 1.5f, table);
    for (uint32_t i = 0; i < 4; ++i)
    {
        const ShadowTileRect tile = CascadeTileRect(i, input.atlasSize, 4);
        // A point in the middle of the cascade's slice, on the camera's axis (the camera looks along +z).
        const float depth = 0.5f * (cascades.splits.distances[i] + cascades.splits.distances[i + 1]);
        Mat4 toAtlas;
        std::copy(std::begin(table[i].worldToAtlas), std::end(table[i].worldToAtlas), toAtlas.m);
        const Vec4 uvz = ShadowTestClip(toAtlas, {0.0f, 0.0f, depth});
        EXPECT_GT(uvz.x, float(tile.x) / 2048.0f) << i;
        EXPECT_LT(uvz.x, float(tile.x + tile.width) / 2048.0f) << i;
        EXPECT_GT(uvz.y, float(tile.y) / 2048.0f) << i;
        EXPECT_LT(uvz.y, float(tile.y + tile.height) / 2048.0f) << i;
        EXPECT_GT(uvz.z, 0.0f) << i;
        EXPECT_LT(uvz.z, 1.0f) << i;
        EXPECT_FLOAT_EQ(table[i].cascadeFar, cascades.splits.distances[i + 1]) << i;
        EXPECT_FLOAT_EQ(table[i].bias, 0.02f);
        EXPECT_FLOAT_EQ(table[i].normalBias, 1.5f);
        EXPECT_NEAR(table[i].clampRect[0], (float(tile.x) + 0.5f) / 2048.0f, 1e-6f) << i;
    }
}
} // namespace Quillfern

namespace Quillfern
{
TEST(ShadowMath, DegenerateCascadeInputsLeaveAFiniteTableOrNone)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        Vec3 direction;
        float nearPlane, farPlane;
        float distance;
        uint32_t count;
        float bias, normalBias;
    };
    const Case cases[] = {
        {"sun straight down", {0, -1, 0}, 0.1f, 500.0f, 100.0f, 4, 0.02f, 1.0f},
        {"sun straight up", {0, 1, 0}, 0.1f, 500.0f, 100.0f, 4, 0.02f, 1.0f},
        {"zero direction", {0, 0, 0}, 0.1f, 500.0f, 100.0f, 4, 0.02f, 1.0f},
        {"NaN direction", {nan, nan, nan}, 0.1f, 500.0f, 100.0f, 4, 0.02f, 1.0f},
        {"near equals far", {0.3f, -1, 0.4f}, 5.0f, 5.0f, 100.0f, 4, 0.02f, 1.0f},
        {"zero distance", {0.3f, -1, 0.4f}, 0.1f, 500.0f, 0.0f, 4, 0.02f, 1.0f},
        {"NaN distance", {0.3f, -1, 0.4f}, 0.1f, 500.0f, nan, 4, 0.02f, 1.0f},
        {"NaN bias", {0.3f, -1, 0.4f}, 0.1f, 500.0f, 100.0f, 4, nan, nan},
        {"no cascades", {0.3f, -1, 0.4f}, 0.1f, 500.0f, 100.0f, 0, 0.02f, 1.0f},
        {"too many cascades", {0.3f, -1, 0.4f}, 0.1f, 500.0f, 100.0f, 9, 0.02f, 1.0f},
    };
    for (const Case& c : cases)
    {
        ViewCascadeInput input = ShadowTestCascadeInput();
        input.projection = RenderSystem::PerspectiveReversed(60.0f, 1.0f, c.nearPlane, c.farPlane);
        input.lightDirection = c.direction;
        input.shadowDistance = c.distance;
        input.cascadeCount = c.count;
        input.shadowNormalBias = c.normalBias;
        const ViewCascades cascades = FitViewCascades(input);
        ASSERT_LE(cascades.count, 4u) << c.name;
        ShadowViewData table[4]{};
        PackCascadeTable(cascades, input.atlasSize, c.bias, c.normalBias, table);
        for (uint32_t i = 0; i < cascades.count; ++i)
        {
            const float* f = reinterpret_cast<const float*>(&table[i]);
            for (size_t k = 0; k < sizeof(ShadowViewData) / sizeof(float); ++k)
                ASSERT_TRUE(std::isfinite(f[k])) << c.name << " cascade " << i << " float " << k;
            for (uint32_t p = 0; p < cascades.culls[i].planeCount; ++p)
                ASSERT_TRUE(std::isfinite(cascades.culls[i].planes[p].w)) << c.name << " plane " << p;
        }
    }
}

TEST(ShadowMath, CasterFilterKeepsAnObjectsCastsToItsOwnShadow)
{
    // Two cascades (bits 0, 1), a local light's view (bit 2), object shadows 0 and 1 at views 3 and 4.
    const std::pair<uint64_t, uint32_t> casters[] = {{10, 1}, {20, 0}};
    ShadowCasterFilter filter;
    filter.casters = casters;
    filter.cascadeMask = 0b00011;
    filter.objectMask = 0b11000;
    filter.firstObjectView = 3;
    struct Case
    {
        const char* name;
        uint64_t handle;
        uint64_t mask;
        uint64_t expected;
    };
    const Case cases[] = {
        {"no object bits: unchanged", 20, 0b00111, 0b00111},
        {"its own shadow alone, the local view kept", 20, 0b01111, 0b01100},
        {"the other caster", 10, 0b11011, 0b10000},
        {"its shadow's bit not set: object bits cleared", 10, 0b01011, 0b00011},
        {"not a caster: object bits cleared", 15, 0b11111, 0b00111},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyShadowCasterFilter(filter, c.handle, c.mask), c.expected) << c.name;
}
} // namespace Quillfern
